#pragma once
// The time entry of the small dialogs: a value in seconds, stepped by 15,
// shown as "MM:SS"; typed "M:S" or a bare number of minutes. A typed time
// outside the range is refused: it is never raised or lowered into it, and
// Enter does not take it (the dialog stays open).

#include <QSpinBox>

namespace arv::app {

class TTimeSpinBox : public QSpinBox {
  public:
    explicit TTimeSpinBox(QWidget* parent = nullptr);

  protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace arv::app
