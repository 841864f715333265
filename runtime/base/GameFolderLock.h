// One player per game folder. Two players on one folder would write the same saves and
// "Game.ini" over each other, so the start takes a lock on the game folder itself and holds it
// for the life of the process; a second start on the folder finds it taken and ends. It is
// taken before the start reads or writes anything of the game, so that a second start neither
// tells of a failed start the first is still in the middle of nor rewrites the first one's
// "Game.ini". On Linux the lock is the system's advisory lock (flock) on the folder, which no
// file has to be written for and which the system lets go when the process ends, however it
// ends; on Windows a named mutex of the session, named by the folder's identity.
#pragma once

#include <string>

enum class GameFolderLockResult {
    // This process holds the folder now (or already did).
    Held,
    // Another process holds it: the game is running there already.
    InUse,
    // No lock could be had (no such lock on this system or file system); the start goes on.
    Unavailable,
};

// Takes the lock on `folder` (the current folder when empty) for this process. The lock is not
// passed on to programs the player starts.
GameFolderLockResult LockGameFolder(const std::string& folder);
// Lets the lock go, for the player started again in the same folder; nothing when none is held.
void ReleaseGameFolderLock();
// The process that holds the lock on `folder`, as the system lists its locks (Linux's
// /proc/locks); 0 when it cannot be told (no such list, the folder not locked, Windows).
int GameFolderLockHolder(const std::string& folder);
