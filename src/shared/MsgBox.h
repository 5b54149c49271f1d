#pragma once

#include <QString>

#include <functional>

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

Answer show(const QString &text, const QString &caption, Buttons buttons = Buttons::Ok,
            QWidget *parent = nullptr);

using Handler = std::function<Answer(const Request &request)>;
// Replaces the real dialog for the rest of the run; an empty handler restores it.
void setHandler(Handler handler);

} // namespace MsgBox
