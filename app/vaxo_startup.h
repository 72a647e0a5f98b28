// Start-up: host adapter choice (or --host), the transport, the main window, shut-down.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>

class CVaxo_Control_CenterApp {
  public:
    CVaxo_Control_CenterApp(int& argc, char** argv);
    // Runs the whole program: returns the process exit status.
    int InitInstance();

  private:
    friend class ShellTest;

    // What the command line asks for.
    struct Arguments {
        bool help = false;
        bool hostGiven = false;  // --host ADDRESS/PREFIX: no adapter choice
        uint8_t ip[4] = {};
        uint8_t mask[4] = {};
        uint8_t broadcast[4] = {};
    };
    // `arguments` starts with the program name. False, with a one-line reason, when they
    // cannot be used.
    static bool parseArguments(const QStringList& arguments, Arguments* out, QString* error);

    int& m_argc;
    char** m_argv;
};
