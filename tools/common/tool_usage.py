"""The command line of the tools' Python scripts, read one way by all of them."""

import sys


def arguments(count, usage):
    """The command line's arguments: the usage (the calling script's description) on standard
    output for "--help" or "-h" anywhere, on standard error with exit code 2 for a wrong count or
    an option."""
    args = sys.argv[1:]
    if "--help" in args or "-h" in args:
        print(usage)
        sys.exit(0)
    if len(args) != count or any(arg.startswith("-") for arg in args):
        print(usage, file=sys.stderr)
        sys.exit(2)
    return args
