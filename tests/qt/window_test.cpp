// The test window, driven through its widgets on the offscreen platform.
#include <stdexcept>
#include <string>
#include <vector>

#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "tester/testovac.h"

using namespace exprparser;

namespace {

// One call of the form's ShowError handler as a test captured it, so that the number of calls can
// be checked as well as their content.
struct TShownError {
    QString Caption;
    QString Text;
};

// The memo text expected after the given presses: every log line of a separate
// session that went through the same presses.
QString ExpectedMemo(const std::vector<std::string> &presses) {
    TTestSession session(false);
    for (const std::string &text : presses)
        session.Press(text);
    QStringList lines;
    // With no presses the loop still finds the lines that the session logs while it is
    // constructed, so ExpectedMemo({}) gives the memo's fixed beginning.
    for (int i = 0; i < session.LogCount(); ++i) {
        const std::string_view line = session.LogLine(i);
        // A string_view need not end in a null character, so the length is passed along with the
        // pointer.
        lines << QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    }
    // Lines are joined with no newline after the last, so the text has exactly one block for each
    // log line.
    return lines.join(QLatin1Char('\n'));
}

// Types text into the input, replacing what was there, and presses Enter.
void EnterFormula(TForm1 &form, const QString &text) {
    // keyClicks inserts at the cursor, so without this the new formula would be mixed into the old
    // one.
    form.Edit1->clear();
    QTest::keyClicks(form.Edit1, text);
    QTest::keyClick(form.Edit1, Qt::Key_Return);
}

// Closes the next modal message box with OK and records what it showed.
struct TMessageBoxWatcher {
    QString Caption, Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons Buttons;
    bool Seen = false;

    // Call this before the action that opens the box: a modal box blocks its caller, and the timer
    // then fires in the box's own event loop. Until a message box is the active modal widget, the
    // lambda arms itself again. It holds this, so the watcher must stay alive until the box has
    // been seen.
    void Arm() {
        QTimer::singleShot(0, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box == nullptr)
                return Arm();
            Seen = true;
            Caption = box->windowTitle();
            Text = box->text();
            Icon = box->icon();
            Buttons = box->standardButtons();
            // The click comes last because it closes the box and lets the blocked caller go on;
            // everything to be recorded must have been read by then.
            box->button(QMessageBox::Ok)->click();
        });
    }
};

// An object whose event handler fails.
class TThrowingObject : public QObject {
public:
    // The event is ignored, so one of any type makes the exception leave the handler and reach the
    // application's notify.
    bool event(QEvent *) override { throw std::runtime_error("Handler failed"); }
};

} // namespace

// Qt Test runs the private slots in the order of their declaration and calls a slot once for each
// row of the slot with the same name and "_data". Slots that need a window build a new TForm1, so
// they do not depend on what an earlier one typed.
class TWindowTest : public QObject {
    Q_OBJECT

private slots:
    void layout();
    void tabOrder();
    void enterShowsConstructionAndPressLines();
    void failingFormulaShowsErrorAndKeepsMemo();
    void defaultPresenterIsCriticalBox();
    void faultSelectsItsToken_data();
    void faultSelectsItsToken();
    void faultStaysSelectedAfterTheBox();
    void memoEditsDisappearAtNextPress();
    void applicationTitle_data();
    void applicationTitle();
    void render();
    void notifyShowsEscapedErrors();
};

void TWindowTest::layout() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QCOMPARE(form.objectName(), QStringLiteral("Form1"));
    QCOMPARE(form.windowTitle(), QStringLiteral("Testovaci ovladac"));
    QCOMPARE(form.pos(), QPoint(196, 149));
    QCOMPARE(form.size(), QSize(691, 355));
    QCOMPARE(form.font().pointSize(), 8);

    // The expected geometry is kept in a table because it is compared twice, before and after the
    // window is resized.
    const struct {
        QWidget *Widget;
        const char *Name;
        QRect Geometry;
    } controls[] = {{form.Edit1, "Edit1", {16, 16, 513, 21}},
                    {form.Button1, "Button1", {552, 16, 113, 25}},
                    {form.Memo1, "Memo1", {16, 56, 513, 257}}};
    for (const auto &control : controls) {
        QCOMPARE(control.Widget->objectName(), QString::fromLatin1(control.Name));
        QCOMPARE(control.Widget->geometry(), control.Geometry);
        QCOMPARE(control.Widget->font().pointSize(), 8);
    }

    QCOMPARE(form.Button1->text(), QStringLiteral("Testuj!"));
    QVERIFY(form.Button1->isDefault());
    QVERIFY(form.Edit1->text().isEmpty());
    // The session's construction lines are not shown yet; they reach the memo with the first
    // successful press.
    QVERIFY(form.Memo1->toPlainText().isEmpty());
    QVERIFY(!form.Memo1->isReadOnly());
    QCOMPARE(form.Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QCOMPARE(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    // Resizing the window moves and stretches nothing.
    form.resize(900, 600);
    // Lets pending events run first, so that a layout reacting to the new size would have moved
    // the controls before they are compared.
    QTest::qWait(0);
    for (const auto &control : controls)
        QCOMPARE(control.Widget->geometry(), control.Geometry);
}

void TWindowTest::tabOrder() {
    TForm1 form;
    form.show();
    form.activateWindow(); // asks the display server too, which has no window manager to do it
    // Key clicks go to the focus widget, and there is none until the window is active.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), form.Edit1);
    // Focus starts in Edit1, so three Tabs close the ring. The third is pressed inside Memo1 and
    // shows that Tab leaves the memo instead of typing a tab character.
    const QWidget *expected[] = {form.Button1, form.Memo1, form.Edit1};
    for (const QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void TWindowTest::enterShowsConstructionAndPressLines() {
    TForm1 form;
    form.show();
    EnterFormula(form, QStringLiteral("1+2*3"));

    const QString construction = ExpectedMemo({});
    QVERIFY(construction.startsWith(QStringLiteral("Testovaci aplikace spustena\n")));
    // These lines are spelled out because ExpectedMemo runs a session itself and would follow any
    // change of wording. For 1+2*3 the product 6 is the intermediate result and 1+6 = 7 the final
    // one.
    const char *const pressLines[] = {
        "Vyraz \"1+2*3\" vlozen pro vypocet",
        "nalezena konstanta 1",
        "nalezen vyraz +",
        "nalezena konstanta 2",
        "nalezen vyraz *",
        "nalezena konstanta 3",
        "testuji seznam funkci",
        "Vypocet: ",
        "   prubezny vysledek:  6.00000000000000E+0000",
        "Vysledek:  7.00000000000000E+0000",
    };
    QString expected = construction;
    for (const char *line : pressLines)
        expected += QLatin1Char('\n') + QString::fromLatin1(line);
    QCOMPARE(form.Memo1->toPlainText(), expected);
    QCOMPARE(form.Memo1->blockCount(), form.Session().LogCount());

    // The caret is after the last line and the view is scrolled down to show it.
    QVERIFY(form.Memo1->textCursor().atEnd());
    QVERIFY(form.Memo1->verticalScrollBar()->value() > 0);
    // cursorRect is in viewport coordinates, so it can be compared with the viewport's rectangle
    // directly.
    QVERIFY(form.Memo1->viewport()->rect().contains(form.Memo1->cursorRect()));
}

void TWindowTest::failingFormulaShowsErrorAndKeepsMemo() {
    TForm1 form;
    std::vector<TShownError> shown;
    // Replacing the handler keeps the modal box from opening, so the key click returns without a
    // watcher to close it.
    form.ShowError = [&](const QString &caption, const QString &text) {
        shown.push_back({caption, text});
    };
    form.show();

    EnterFormula(form, QStringLiteral("1+2"));
    const QString before = form.Memo1->toPlainText();
    // Hexadecimal 100000000 is 2^32, one more than 32 bits can hold.
    EnterFormula(form, QStringLiteral("$100000000"));
    QCOMPARE(shown.size(), std::size_t{1});
    QCOMPARE(shown[0].Caption, QStringLiteral("window_test"));
    QCOMPARE(shown[0].Text, QStringLiteral("'$100000000' is not a valid integer value."));
    QCOMPARE(form.Memo1->toPlainText(), before);

    EnterFormula(form, QStringLiteral("2*3"));
    QCOMPARE(shown.size(), std::size_t{1});
    // The failed press had logged its first line although the memo did not show it. The next
    // success brings the memo up to the whole log, so the failed formula belongs in the expected
    // presses too.
    QCOMPARE(form.Memo1->toPlainText(), ExpectedMemo({"1+2", "$100000000", "2*3"}));
    QVERIFY(form.Memo1->toPlainText().contains(
        QStringLiteral("\nVyraz \"$100000000\" vlozen pro vypocet\n")));
}

void TWindowTest::defaultPresenterIsCriticalBox() {
    TForm1 form;
    form.show();
    TMessageBoxWatcher watcher;
    watcher.Arm();
    EnterFormula(form, QStringLiteral("$100000000"));
    QVERIFY(watcher.Seen);
    QCOMPARE(watcher.Caption, QStringLiteral("window_test"));
    QCOMPARE(watcher.Text, QStringLiteral("'$100000000' is not a valid integer value."));
    QCOMPARE(watcher.Icon, QMessageBox::Critical);
    QCOMPARE(watcher.Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(form.Memo1->toPlainText().isEmpty());
}

void TWindowTest::faultSelectsItsToken_data() {
    QTest::addColumn<QString>("formula");
    // Selections count UTF-16 units from 0, while the parser's positions count from 1: the 2 in "1
    // + 2 3" is at position 5 there and at 4 here.
    QTest::addColumn<int>("start"); // -1: nothing selected
    QTest::addColumn<QString>("selected");
    // clang-format off
    QTest::newRow("constant") << "1 + 2 3" << 4 << "2";
    // The error's token is lower-cased to "x", so the selected text has to come from the input
    // itself.
    QTest::newRow("the input's case") << "1 + X(1)" << 4 << "X";
    QTest::newRow("non-ASCII letter before") << QString::fromUtf8("\u00e9 + 2 3") << 4 << "2";
    // This character takes two UTF-16 units, and the selection must cover both halves.
    QTest::newRow("surrogate pair at fault") << QString::fromUtf8("1 + \U0001F600") << 4 << QString::fromUtf8("\U0001F600");
    // A folding fault has position 0, which names no token to select.
    QTest::newRow("fault while folding") << "1/0" << -1 << "";
    QTest::newRow("success") << "1+2" << -1 << "";
    // clang-format on
}

void TWindowTest::faultSelectsItsToken() {
    QFETCH(QString, formula);
    QFETCH(int, start);
    QFETCH(QString, selected);
    TForm1 form;
    // An empty handler, since the failing rows would otherwise open a box that nothing closes.
    form.ShowError = [](const QString &, const QString &) {};
    form.show();
    // Put in as pasted: key clicks can type no character outside Latin-1.
    form.Edit1->setText(formula);
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    QCOMPARE(form.Edit1->selectionStart(), start);
    QCOMPARE(form.Edit1->selectedText(), selected);
    // With no selection the cursor must still be where setText left it, behind the last character.
    if (start < 0)
        QCOMPARE(form.Edit1->cursorPosition(), formula.size());
}

void TWindowTest::faultStaysSelectedAfterTheBox() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    TMessageBoxWatcher watcher;
    watcher.Arm();
    EnterFormula(form, QStringLiteral("1 + 2 3"));
    QVERIFY(watcher.Seen);
    QCOMPARE(watcher.Text, QStringLiteral("2 two space limited variables/constants."));
    // The box takes the focus and gives it back when it closes; the selection must survive both.
    QCOMPARE(form.Edit1->selectionStart(), 4);
    QCOMPARE(form.Edit1->selectedText(), QStringLiteral("2"));
    QVERIFY(form.Memo1->toPlainText().isEmpty());
}

// Typing into the memo, anywhere, is undone by the next press, whether the
// memo was last filled by appending or by replacing its whole content.
void TWindowTest::memoEditsDisappearAtNextPress() {
    TForm1 form;
    form.show();
    std::vector<std::string> presses;
    // The list keeps growing because the memo shows the whole log, so ExpectedMemo has to replay
    // every press so far. A failed QCOMPARE in here leaves only the lambda, not the test.
    const auto press = [&](const char *formula) {
        presses.emplace_back(formula);
        EnterFormula(form, QString::fromLatin1(formula));
        QCOMPARE(form.Memo1->toPlainText(), ExpectedMemo(presses));
        // An undo step left over would let the user bring back text from before the press.
        QCOMPARE(form.Memo1->document()->isUndoAvailable(), false);
    };

    press("1+2");
    QTest::keyClicks(form.Memo1, QStringLiteral("typed at the end"));
    press("x := 4");
    form.Memo1->moveCursor(QTextCursor::Start);
    QTest::keyClick(form.Memo1, Qt::Key_Delete);
    QTest::keyClicks(form.Memo1, QStringLiteral("first line changed"));
    press("x*2");
    // Repeats the press with no edit in between, so the memo is still as the previous press left
    // it.
    press("x*2");
    form.Memo1->clear();
    press("sin(0)");
}

// The title is the file name without its last extension; its first character is kept as it is and
// A to Z after it become lower case. Dots in directory names do not count, as "/opt/a.b/" shows.
void TWindowTest::applicationTitle_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    // clang-format off
    QTest::newRow("unix program") << "/usr/bin/testovac" << "testovac";
    QTest::newRow("upper case with extension") << "C:/Programs/TESTOVAC.EXE" << "Testovac";
    QTest::newRow("only the last extension goes") << "/opt/a.b/Prog.Name.exe" << "Prog.name";
    QTest::newRow("only A to Z change") << QString::fromUtf8("/tmp/\u00c4B\u00c4") << QString::fromUtf8("\u00c4b\u00c4");
    // clang-format on
}

void TWindowTest::applicationTitle() {
    QFETCH(QString, path);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitle(path), title);
}

void TWindowTest::render() {
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    EnterFormula(form, QStringLiteral("sin(pi/2) + 2^10"));
    QTest::qWait(50);
    const QPixmap picture = form.grab();
    // grab() gives device pixels, so this equals the window's size only at a pixel ratio of 1. The
    // picture's content is not compared.
    QCOMPARE(picture.size(), QSize(691, 355));
    QVERIFY(picture.save(QStringLiteral(BUILD_DIR "/testovac.png")));
}

void TWindowTest::notifyShowsEscapedErrors() {
    TThrowingObject object;
    QEvent event(QEvent::User);
    TMessageBoxWatcher watcher;
    watcher.Arm();
    // sendEvent passes through the application's notify, which must catch the exception, show the
    // box and return false.
    QVERIFY(!QCoreApplication::sendEvent(&object, &event));
    QVERIFY(watcher.Seen);
    QCOMPARE(watcher.Caption, QStringLiteral("window_test"));
    QCOMPARE(watcher.Text, QStringLiteral("Handler failed."));
    QCOMPARE(watcher.Icon, QMessageBox::Critical);
}

int main(int argc, char **argv) {
    // The application has to be a TTestApplication, as notifyShowsEscapedErrors relies on its
    // handling of exceptions, and it must exist before any widget is built.
    TTestApplication application(argc, argv);
    TWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
