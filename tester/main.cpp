// Program start: the application object, the one window, the message loop.
#include <exception>

#include "tester/testovac.h"

using namespace exprparser;

int main(int argc, char *argv[]) {
    TTestApplication application(argc, argv);
    std::unique_ptr<TForm1> form;
    try {
        form = std::make_unique<TForm1>();
    } catch (const std::exception &error) {
        ShowErrorBox(nullptr, ApplicationTitle(),
                     QString::fromLatin1(TTestSession::ErrorText(error).c_str()));
        return 1;
    }
    form->show();
    return application.exec();
}
