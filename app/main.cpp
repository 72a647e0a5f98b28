/*
 * Hands the command line to the application object and exits with what InitInstance returns.
 */
#include "app/vaxo_startup.h"

int main(int argc, char** argv) {
    CVaxo_Control_CenterApp app(argc, argv);
    return app.InitInstance();
}
