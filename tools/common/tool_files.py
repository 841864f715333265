"""How the tools' Python scripts write their output files, as the C++ tools do
(tools/common/ToolFiles.h): each file is written whole into a temporary file of our own beside it
and only then renamed over its name, so that no byte is ever written into a file that was there (a
hard link at the name, a second name of a file elsewhere, keeps its bytes); a symbolic link or a
folder at the name is refused and never written through, and so is a link in the place of a folder
made inside the output folder."""

import os
import random
import sys


def _refuse(message):
    print("%s: %s" % (os.path.basename(sys.argv[0]), message), file=sys.stderr)
    sys.exit(1)


def output_folder(base, *inner):
    """The folder `base` as the user names it (made when missing; a link on its way is the
    user's choice), then each of the `inner` folder names inside it, made when missing but never
    through a link. Its path."""
    os.makedirs(base, exist_ok=True)
    folder = base
    for name in inner:
        folder = os.path.join(folder, name)
        if os.path.islink(folder) or (os.path.exists(folder) and not os.path.isdir(folder)):
            _refuse("a symbolic link or a file is in the way of the folder %s" % folder)
        os.makedirs(folder, exist_ok=True)
    return folder


def write_output_file(path, data):
    """Writes `data` (bytes, or text as UTF-8) into the file `path`, replacing a file there as
    said above; its folder is made when missing. A link or a folder at the name ends the script
    with a message and exit code 1, nothing written."""
    if isinstance(data, str):
        data = data.encode("utf-8")
    folder = os.path.dirname(path) or "."
    os.makedirs(folder, exist_ok=True)
    if os.path.islink(path) or os.path.isdir(path):
        _refuse("a symbolic link or a folder is in the way of %s: not written" % path)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0)
    for _ in range(100):
        temporary = os.path.join(folder, ".%s.%d.%d.tmp" % (
            os.path.basename(path)[:200], os.getpid(), random.randrange(1000000)))
        try:
            fd = os.open(temporary, flags, 0o666)
            break
        except FileExistsError:
            continue
    else:
        _refuse("cannot make a temporary file beside %s" % path)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        # The rename replaces the entry at the name (never what a link there points to).
        os.replace(temporary, path)
    except BaseException:
        if os.path.lexists(temporary):
            os.unlink(temporary)
        raise
