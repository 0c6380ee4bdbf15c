# w32_add_resources(target rcfile): gives a program the dialogs of its
# resource script. On Windows the resource compiler builds the script into
# the program. Elsewhere the script, and each header it includes with
# quotes, is built into the program as it stands; our dialog runtime reads
# it when the program creates a dialog. The script stays the one source.
#
# Run as a script (cmake -P) this file writes that generated source.

if(CMAKE_SCRIPT_MODE_FILE)
  # -DW32_RC_SCRIPT=<rc> -DW32_RC_OUT=<cpp> -DW32_RC_HEADER=<rc_resources.h>
  get_filename_component(rc_dir "${W32_RC_SCRIPT}" DIRECTORY)
  get_filename_component(rc_name "${W32_RC_SCRIPT}" NAME)
  set(names "${rc_name}")
  set(paths "${W32_RC_SCRIPT}")
  file(STRINGS "${W32_RC_SCRIPT}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" inc "${line}")
    list(APPEND names "${inc}")
    list(APPEND paths "${rc_dir}/${inc}")
  endforeach()
  set(body "")
  set(table "")
  set(index 0)
  foreach(name IN LISTS names)
    list(GET paths ${index} path)
    file(READ "${path}" hex HEX)
    string(LENGTH "${hex}" hex_length)
    math(EXPR size "${hex_length} / 2")
    # A NUL after the text; the size does not count it.
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)"
           "\\1\n  " bytes "${bytes}")
    string(APPEND body "const unsigned char file${index}[] = {\n  ${bytes}0x00};\n")
    string(APPEND table "    {\"${name}\", file${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(WRITE "${W32_RC_OUT}"
    "// Generated from ${rc_name} by w32_add_resources; do not edit.\n"
    "#include \"${W32_RC_HEADER}\"\n\n"
    "namespace {\n\n${body}\n"
    "const W32ResourceFile files[] = {\n${table}};\n\n"
    "struct Registration {\n"
    "  Registration() { w32_register_resources(files, sizeof files / sizeof files[0]); }\n"
    "} registration;\n\n"
    "} // namespace\n")
  return()
endif()

function(w32_add_resources target rcfile)
  get_filename_component(rc "${rcfile}" ABSOLUTE)
  if(WIN32)
    target_sources(${target} PRIVATE "${rc}")
    return()
  endif()
  get_filename_component(rc_dir "${rc}" DIRECTORY)
  set(depends "${rc}")
  file(STRINGS "${rc}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" inc "${line}")
    list(APPEND depends "${rc_dir}/${inc}")
  endforeach()
  # A changed list of includes needs a new list of dependencies.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${rc}")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND "${CMAKE_COMMAND}" "-DW32_RC_SCRIPT=${rc}" "-DW32_RC_OUT=${out}"
            "-DW32_RC_HEADER=${CMAKE_CURRENT_FUNCTION_LIST_DIR}/dialog/rc_resources.h"
            -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS ${depends} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Building the resources of ${target} from ${rcfile}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
endfunction()
