#!/usr/bin/python3
"""Builds the SYSTEM hive of a scenario: the driver keys of a REGEDIT4 file
(8-bit strings, as winediff.py writes them) in ControlSet002, with
Select\\Current = 2, as tests/platform/registry/make_fixtures.py builds its hives.
Runs under Debian's own /usr/bin/python3, which has python3-hivex.

    scenario_hive.py REGFILE HIVE
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "platform", "registry"))
import make_fixtures  # noqa: E402


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    make_fixtures.system_hive(argv[2], make_fixtures.parse_reg(argv[1]))


if __name__ == "__main__":
    main(sys.argv)
