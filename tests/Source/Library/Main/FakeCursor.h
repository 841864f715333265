#pragma once

// A cursor kept in memory behind the system table's SetCursorPos and GetCursorPos, for tests that
// put the cursor on the desktop and read it back without one; the whole table is put back when it
// goes, so a test may replace other entries beside it.

#include "Main/Windows/DxWinAPI.h"

namespace ZiDaz::testing {

class FakeCursor {
  public:
    FakeCursor() : saved_(SystemApi) {
        Position() = POINT{};
        SystemApi.SetCursorPos = [](int x, int y) -> BOOL {
            Position() = POINT{x, y};
            return 1;
        };
        SystemApi.GetCursorPos = [](POINT* p) -> BOOL {
            *p = Position();
            return 1;
        };
    }
    ~FakeCursor() { SystemApi = saved_; }
    FakeCursor(const FakeCursor&) = delete;
    FakeCursor& operator=(const FakeCursor&) = delete;

    static POINT& Position() {
        static POINT position{};
        return position;
    }

  private:
    SystemApiTable saved_;
};

}  // namespace ZiDaz::testing
