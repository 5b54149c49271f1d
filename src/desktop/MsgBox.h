#pragma once

#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QWidget;

// Message boxes of the system: OK or Yes/No buttons, no icon. Tests replace
// the handler to answer a question and to see what was asked.
namespace MsgBox {

enum class Buttons { Ok, YesNo };
enum class Answer { Ok, Yes, No };

struct Request
{
    QString text;
    QString caption;
    Buttons buttons = Buttons::Ok;
};

Answer Show(const QString &text, const QString &caption, Buttons buttons = Buttons::Ok, QWidget *parent = nullptr);

// The dialog show() runs when no handler replaces it, built but not yet shown.
// Its text is plain text, never markup, with each line break kept; an empty
// caption stays empty. It is centred on the parent's window while that is on
// screen, else on the screen: a window still being built has no place yet.
std::unique_ptr<QMessageBox> MakeBox(const Request &request, QWidget *parent);

using Handler = std::function<Answer(const Request &request)>;
// Replaces the real dialog for the rest of the run; an empty handler restores it.
void SetHandler(Handler handler);

} // namespace MsgBox
