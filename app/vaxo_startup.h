// Start-up: host adapter choice (or --host), the transport, the main window, shut-down.
#pragma once

class CVaxo_Control_CenterApp {
public:
    CVaxo_Control_CenterApp(int& argc, char** argv);
    // Runs the whole program: returns the process exit status.
    int InitInstance();

private:
    int& m_argc;
    char** m_argv;
};
