#!/usr/bin/env python3
"""Makes, with the Linux build's tools, what the Windows test of saves in older forms plays.

The demo becomes a Japanese game (its title テストゲーム, the hero's chip "CharaChip/キャラ.png", the
base tileset image "MapChip/タイル.png"); the Linux player plays its bundled replay, which saves at
the save point; velk-gamedata saveform writes that save again with its texts in the game's code
page, in the newest format and in the oldest; and the Linux player continues each of them through
a short replay (Continue on the title, then a few steps), whose frames and variables Game.exe must
match.

    make-saveform-game.py SOURCE_DIR HOST_BUILD_DIR OUTPUT_DIR

OUTPUT_DIR then holds game/ (the game folder, without saves), continue.replay, the saves
(codepage.sav, oldest-codepage.sav) and, for each, linux-NAME/ with the Linux run's frames and
output.txt.
"""
import json
import os
import shutil
import subprocess
import sys

CONTINUE = {"seed": 12345, "runs": [
    {"frames": 200}, {"frames": 2, "keys": ["down"]}, {"frames": 30},
    {"frames": 2, "keys": ["decide"]}, {"frames": 140},
    {"frames": 40, "keys": ["left"]}, {"frames": 60}]}
VARIABLES = "2000000,2000001,2000002,2000003,2000004,9180000,9180001"
RENAMED = {"CharaChip/Hero.png": "CharaChip/キャラ.png",
           "MapChip/BaseChips.png": "MapChip/タイル.png"}
# The saves in the forms Game.exe continues: the arguments of velk-gamedata saveform.
FORMS = {"codepage": ["--codepage"], "oldest-codepage": ["--codepage", "--format", "96"]}


def rename(value):
    if isinstance(value, dict):
        return {key: rename(item) for key, item in value.items()}
    if isinstance(value, list):
        return [rename(item) for item in value]
    return RENAMED.get(value, value) if isinstance(value, str) else value


def run(arguments, cwd):
    environment = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", LANG="C")
    done = subprocess.run(arguments, cwd=cwd, env=environment, capture_output=True,
                          encoding="utf-8", errors="replace", timeout=300)
    if done.returncode != 0:
        sys.exit("make-saveform-game: %s failed:\n%s%s" % (" ".join(arguments), done.stdout,
                                                          done.stderr))
    return done.stdout


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, host, out = (os.path.abspath(path) for path in sys.argv[1:])
    gamedata = os.path.join(host, "tools/gamedata/velk-gamedata")
    replay = os.path.join(host, "tools/replay/velk-replay")
    shutil.rmtree(out, ignore_errors=True)
    data = os.path.join(out, "game", "Demo")
    shutil.copytree(os.path.join(host, "runtime", "Demo"), data)
    with open(os.path.join(source, "demo", "Demo.json"), encoding="utf-8") as f:
        document = rename(json.load(f))
    document["basic"]["title"] = "テストゲーム"
    for old, new in RENAMED.items():
        os.rename(os.path.join(data, old), os.path.join(data, new))
    with open(os.path.join(out, "Game.json"), "w", encoding="utf-8") as f:
        json.dump(document, f, ensure_ascii=False)
    run([gamedata, "build", "Game.json", data], out)
    run([gamedata, "replay", os.path.join(source, "demo", "Replay.json"), "demo.replay"], out)
    with open(os.path.join(out, "continue.json"), "w") as f:
        json.dump(CONTINUE, f)
    run([gamedata, "replay", "continue.json", "continue.replay"], out)
    # The player's own save, at the save point.
    run([replay, "game", "demo.replay", "--out", "whole", "--", "-f", "Demo"], out)
    own = os.path.join(out, "whole", "SaveData01.sav")
    saves = os.path.join(out, "game", "Save")
    for name, form in FORMS.items():
        run([gamedata, "saveform"] + form + ["--game", data, own, name + ".sav"], out)
        os.makedirs(saves)
        shutil.copyfile(os.path.join(out, name + ".sav"), os.path.join(saves, "SaveData01.sav"))
        printed = run([replay, "game", "continue.replay", "--out", "linux-" + name, "--capture",
                       "360,470", "--variables", VARIABLES, "--", "-f", "Demo"], out)
        with open(os.path.join(out, "linux-" + name, "output.txt"), "w") as f:
            f.write(printed)
        shutil.rmtree(saves)


if __name__ == "__main__":
    main()
