// Velmiro: turns a colour picture into a red–cyan two-colour picture.
#include "ui/application.h"
#include "ui/tform1.h"

int main(int argc, char** argv) {
    velmiro::ui::Application application(argc, argv);
    velmiro::ui::TForm1 Form1;
    Form1.show();
    application.exec();
    return 0;
}
