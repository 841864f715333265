/*
 * Answers questions about the main window by reading the shared MainWindow and SystemReport.
 * GetImageOriginInClient builds on the others: the centring test picks the case, and the toolbar
 * height is added to y in both.
 */
#include "Main/Windows/DxWindowQueries.h"

namespace ZiDaz {

int IsWindowActivationInProgress() {
    return MainWindow.activationInProgress;
}

DWORD GetMainWindowThreadId() {
    return MainWindow.mainThreadId;
}

int* MainWindowWheelAccumulator() {
    return &MainWindow.wheelVertical;
}

int GetWindowsVersionCode() {
    return SystemReport.windowsVersionCode;
}

int GetMainWindowClientRect(RECT* rect) {
    *rect = MainWindow.clientRectOnScreen;
    return 0;
}

int IsImageCentredInClient() {
    return MainWindow.maximized && !MainWindow.noStretch && !MainWindow.requestedSizeSet;
}

int GetImageOriginInClient(int* dx, int* dy) {
    int x = 0;
    int y = 0;
    const int centred = IsImageCentredInClient();
    if (centred) {
        int w = 0;
        int h = 0;
        GetWindowModeScreenSize(&w, &h);
        double sx = 1.0;
        double sy = 1.0;
        GetWindowScaleFactors(&sx, &sy);
        const RECT& c = MainWindow.clientRectOnScreen;
        // With a client 1920 wide and a 640 image at scale 2.0, (1920 - 1280) / 2 puts the image
        // at x = 320.
        x = (c.right - c.left - TruncateDoubleToInt(w * sx)) / 2;
        y = (c.bottom - c.top - TruncateDoubleToInt(h * sy)) / 2;
    }
    if (dx) *dx = x;
    if (dy) *dy = y + MeasureToolbarHeight();
    return centred;
}

}  // namespace ZiDaz
