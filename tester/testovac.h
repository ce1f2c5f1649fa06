// The test window: a one-line input, the button "Testuj!" and a memo that shows
// the parser's whole trace log after each press.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QString>
#include <QWidget>

#include "tester/Session.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace exprparser {

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // Shows an error: the caption of the box and its text.
    using TErrorPresenter = std::function<void(const QString &caption, const QString &text)>;

    // Builds the controls at their fixed places, then runs FormCreate.
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    TTestSession &Session() { return *TestSession; }

    QLineEdit *Edit1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;

    // How errors of a press are shown; a critical message box with an OK button
    // unless replaced.
    TErrorPresenter ShowError;

public slots:
    // Hands the input's text to the parser; on success the memo shows every log
    // line, on failure the memo is left alone and the error is shown, the token
    // at fault selected in the input when the error has a place.
    void Button1Click();

private:
    void CreateControls();
    // Makes the parser: a TCStyleParser switched to the standard operator names.
    void FormCreate();
    // Brings the memo to the whole log, writing only the lines it lacks when it
    // still holds exactly what the last press put there.
    void ShowLog();
    void AppendLogLines(int from, int to);
    void ReplaceWithLogLines(int count);
    // Log lines [from, to) joined by line breaks, bytes taken as Latin-1.
    QString JoinedLogLines(int from, int to) const;
    // Focuses the input and selects the characters of the token at the 1-based
    // byte position of the pressed text, length bytes long; nothing for position 0.
    void SelectFault(int position, std::size_t length);
    void ShowErrorText(const std::string &text);

    std::unique_ptr<TTestSession> TestSession;
    int ShownLines = 0;      // log lines the memo held after the last press
    bool MemoEdited = false; // the memo changed since, or its state is unknown
    bool UpdatingMemo = false;
};

// The application object: restores the C number format that the tester's library
// output must not depend on, and shows any exception an event handler lets escape.
class TTestApplication : public QApplication {
public:
    TTestApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The application's title from the program file: the name without folder and
// extension, every character after the first lower-cased ("C:/x/TESTOVAC.EXE"
// gives "Testovac").
QString ApplicationTitle(const QString &programPath);

// The title of the running program.
QString ApplicationTitle();

// A critical message box with an OK button.
void ShowErrorBox(QWidget *parent, const QString &caption, const QString &text);

} // namespace exprparser
