#include "startup/AppWindows.h"

#include "main_window/MainForm.h"

void AppWindows::start()
{
    auto *main = new MainForm;
    main->show();
}
