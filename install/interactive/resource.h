// Control IDs of the dialog INSTALLDIALOG, shared by install.rc and
// install.cpp.
#ifndef INSTALL_RESOURCE_H
#define INSTALL_RESOURCE_H

#define IDC_MONITORLIST 101
#define IDC_MONITORGROUP 102
#define IDC_MEMGROUP 103
#define IDC_MEM1 104
#define IDC_MEM2 105
#define IDC_MEM3 106
#define IDC_MEM4 107
#define IDC_MONITORFIELD 110
#define IDC_FONTSMALL 113
#define IDC_FONTBIG 114
#define IDC_FONTGROUP 115

#endif
