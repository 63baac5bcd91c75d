// OzmBasic.exe: the script program's frame and its message loop.
#include "win32_shell.h"

#include <shellapi.h>

// Passes the arguments after the program path as UTF-8 and builds the frame. A failed create or
// start exits with 1.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(ozm::win32::Narrow(argv[i]));
    LocalFree(argv);

    ozm::win32::MainWindow window;
    if (!window.create(show) || !window.start(arguments))
        return 1;
    MSG msg;
    // A result of -1 on error ends the loop just as WM_QUIT does. Messages that translate takes
    // are not dispatched again.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!window.translate(msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return int(msg.wParam);
}
