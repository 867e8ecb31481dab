/*
 * Drives a whole home widget against a scripted desktop host to check how sections move into the
 * one pop-out window and back. PopoutFixture joins the host and application sides of a channel
 * through a shared registry; its handler logs each request and answers from fields that a test
 * sets beforehand. Selecting a page runs a coroutine to its end, after which the tests look at
 * which window holds the page, the window title and the logged calls. A section is the same widget
 * in both windows, so its content has to survive the move. The last two slots use the fixture's
 * preferences with a separate settings panel.
 */
#include "app/desktop/desktop_preferences.h"
#include "app/screens/desktop_back.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_notice.h"
#include "app/screens/desktop_popouts.h"
#include "app/screens/desktop_settings_panel.h"
#include "app/screens/friends_page.h"
#include "app/screens/home_radio_controls.h"
#include "app/screens/home_state.h"
#include "app/screens/messages_page.h"
#include "app/screens/ostrel_home.h"
#include "app/screens/radio_gateway_entry.h"
#include "app/screens/radio_tx_control_panel.h"
#include "app/screens/settings_page.h"
#include "bridge/method_channel.h"
#include "tests/support/screen_fixture.h"
#include "tests/support/signed_in_account.h"
#include "tests/support/task_wait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

using namespace ostrel;
using namespace ostrel::bridge;
using namespace ostrel::test;

namespace {

// A home on a desktop host that keeps pop-outs on. The host records its calls;
// "setOptions" answers only when the test releases it.
struct PopoutFixture {
    // The order of the members matters. The settings file lies in this directory, both channels
    // use the registry and the preferences use appSide, so each is built after what it needs and
    // destroyed before it.
    QTemporaryDir dir;
    QSettings settings{dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat};
    ChannelRegistry registry;
    MethodChannel host{DesktopChannel::name(), ChannelSide::Host, &registry};
    MethodChannel appSide{DesktopChannel::name(), ChannelSide::Application, &registry};
    DesktopPreferences preferences{&appSide};
    // The options as the host stores them: getOptions returns them and setOptions merges into
    // them.
    QVariantMap hostOptions{{"popouts", true}};
    QList<std::pair<QString, QVariant>> calls;
    // While unset, the handler checks the window title itself. A value is sent back as the answer
    // without that check.
    std::optional<MethodResult> attachAnswer;
    // While unset, setOptions succeeds with the merged options.
    std::optional<MethodResult> setOptionsAnswer;
    // When true, the handler parks the reply in heldReply, and the save stays unfinished until the
    // test calls it.
    bool holdSetOptions = false;
    MethodReply heldReply;
    QWidget root;
    // Null until the end of the constructor. The handler already runs before that, for
    // preferences.load(), and so tests it before use.
    OstrelHome *home = nullptr;

    explicit PopoutFixture(const QString &station = QStringLiteral("W1OST")) {
        host.setMethodCallHandler(
            [this](const QString &method, const QVariant &arguments, MethodReply reply) {
                // Logged before any answer is chosen, so refused and held calls count too, and
                // calls.last() is the latest request.
                calls.append({method, arguments});
                if (method == QLatin1String("getOptions"))
                    return reply(MethodResult::success(hostOptions));
                if (method == QLatin1String("setOptions")) {
                    // The merge comes before the hold and the forced answer. A held reply can
                    // therefore be released later with hostOptions and carry the new values.
                    const QVariantMap sent = arguments.toMap();
                    for (auto it = sent.cbegin(); it != sent.cend(); ++it)
                        hostOptions.insert(it.key(), it.value());
                    if (holdSetOptions) {
                        heldReply = std::move(reply);
                        return;
                    }
                    return reply(setOptionsAnswer.value_or(MethodResult::success(hostOptions)));
                }
                // A forced answer is tested first, so it wins even when the title would match.
                if (method == QLatin1String("attachPopout") && attachAnswer)
                    return reply(*attachAnswer);
                // Like the host, the window is found by its title.
                if (method == QLatin1String("attachPopout") &&
                    (!home || !home->popouts()->window() ||
                     home->popouts()->window()->windowTitle() != arguments.toMap().value("title")))
                    return reply(
                        MethodResult::error("window_unavailable", "The pop-out window could not be placed."));
                // Reached by an attachPopout whose title matches and by requests with no branch of
                // their own, such as focusHome and resetLayout.
                reply(MethodResult::success());
            });
        // The options are loaded before the home exists, so pop-outs are already on when a test
        // selects its first page.
        waitTask(preferences.load());
        new DesktopBack(&root);
        OstrelHome::Environment environment;
        // The temporary file keeps the test away from the settings of the person running it.
        environment.preferences = [this] { return &settings; };
        environment.desktopPreferences = &preferences;
        // Neither password nor token: the home never connects.
        home =
            new OstrelHome(SignInHandOver{w1ostAccount(), station, {}, "W1OST", "", ""}, environment, &root);
        auto *layout = new QVBoxLayout(&root);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(home);
        root.resize(360, 700);
        root.show();
    }
    ~PopoutFixture() {
        // dispose() runs here even when a test has called it already, so it has to bear a second
        // call. Deleting the home then takes it out of root, which would otherwise delete it as a
        // child.
        home->dispose();
        delete home;
    }

    DesktopPopouts *popouts() const { return home->popouts(); }
    // Null while nothing is popped out.
    QWidget *window() const { return popouts()->window(); }
    // Waits until the coroutine ends, so the host's answer to a placement has been dealt with when
    // this returns.
    void select(int page) { waitTask(home->state()->_selectPage(page)); }
    int count(const QString &method) const {
        return int(
            std::count_if(calls.cbegin(), calls.cend(), [&](const auto &c) { return c.first == method; }));
    }
};

} // namespace

class TestDesktopPopouts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void chatOpensInASecondWindowAndFriendsRetitlesIt() {
        PopoutFixture f;
        // Taken before the move, so the later comparisons prove that the very same widget travels
        // to the new window and back.
        QWidget *chat = f.home->chatPage();
        f.select(HomeState::ChatPage);
        QWidget *window = f.window();
        QVERIFY(window);
        QVERIFY(window->isWindow());
        QVERIFY(window->isVisible());
        QVERIFY(window != f.root.window());
        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel - Chat"));
        // The new window takes the size of the home window, 360 by 700.
        QCOMPARE(window->size(), QSize(360, 700));
        QCOMPARE(chat->window(), window);
        QVERIFY(chat->isVisible());
        // Home shows itself, with an empty place where the section was.
        QCOMPARE(f.home->state()->pageIndex(), int(HomeState::HomePage));
        QVERIFY(f.home->pages()->widget(HomeState::ChatPage) != chat);
        QCOMPARE(f.home->pages()->count(), 5);
        QCOMPARE(f.count("attachPopout"), 1);
        QCOMPARE(f.calls.last().second.toMap(), (QVariantMap{{"page", 1}, {"title", "Ostrel - Chat"}}));

        f.select(HomeState::FriendsPage);
        QCOMPARE(f.window(), window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Ostrel - Friends"));
        QVERIFY(f.home->friendsPage()->isVisible());
        QCOMPARE(f.home->friendsPage()->window(), window);
        // The window is reused and only retitled, so the host is not asked to place it again.
        QCOMPARE(f.count("attachPopout"), 1);

        // The window's close button brings every section home.
        QPointer<QWidget> closing(window);
        window->close();
        // The sections are back as soon as close() returns, but the window object is deleted
        // later. That is why the pointer is polled further down.
        QVERIFY(!f.window());
        QCOMPARE(f.home->pages()->widget(HomeState::ChatPage), chat);
        QCOMPARE(f.home->pages()->widget(HomeState::FriendsPage), f.home->friendsPage());
        QCOMPARE(chat->window(), f.root.window());
        QTRY_VERIFY(!closing);
        // Opening again creates a window that the host places again.
        f.select(HomeState::ChannelsPage);
        QVERIFY(f.window());
        QCOMPARE(f.window()->windowTitle(), QStringLiteral("Ostrel - Channels"));
        QCOMPARE(f.count("attachPopout"), 2);
    }

    void chatKeepsItsScrollAndDraftAcrossWindows() {
        PopoutFixture f;
        auto *draft = findIn<QPlainTextEdit>(f.home->chatPage(), "composerText");
        auto *scroll = findIn<QScrollArea>(f.home->chatPage(), "threadList");
        QVERIFY(draft && scroll);
        draft->setPlainText(QStringLiteral("73 de W1OST, back in"));
        draft->moveCursor(QTextCursor::End);
        // A tall list, scrolled part way while Chat shows in Home.
        scroll->widget()->setMinimumHeight(4000);
        scroll->show();
        // Setting the index directly goes round _selectPage, so Chat shows in Home although
        // pop-outs are on.
        f.home->pages()->setCurrentIndex(HomeState::ChatPage);
        // The scroll range grows only when the layout has run. Setting 1500 earlier would be cut
        // down to the old maximum.
        QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 1500);
        scroll->verticalScrollBar()->setValue(1500);
        const int cursor = draft->textCursor().position();

        f.select(HomeState::ChatPage);
        QVERIFY(f.window());
        // Pending layout events run before the check, because a layout pass in the new window
        // could still move the scroll bar.
        QCoreApplication::processEvents();
        QCOMPARE(scroll->window(), f.window());
        QCOMPARE(scroll->verticalScrollBar()->value(), 1500);
        QCOMPARE(draft->toPlainText(), QStringLiteral("73 de W1OST, back in"));
        // Typing in the pop-out shows that the text cursor came along: the insertion lands at the
        // end.
        draft->insertPlainText(QStringLiteral(" QSL"));

        f.popouts()->closeAll();
        f.home->pages()->setCurrentIndex(HomeState::ChatPage);
        QCoreApplication::processEvents();
        QCOMPARE(scroll->window(), f.root.window());
        QCOMPARE(scroll->verticalScrollBar()->value(), 1500);
        QCOMPARE(draft->toPlainText(), QStringLiteral("73 de W1OST, back in QSL"));
        // The cursor stood at 20 after the first text, and the four characters of " QSL" bring it
        // to 24.
        QCOMPARE(draft->textCursor().position(), cursor + 4);
    }

    void escapeClosesASheetOfThePopoutFirst() {
        PopoutFixture f;
        f.select(HomeState::SettingsPage);
        QWidget *window = f.window();
        QVERIFY(window);
        // Panels reached from Settings open in the pop-out while it shows Settings.
        QWidget *host = f.home->_panelHost();
        QCOMPARE(host, f.popouts()->navigatorContext());
        QCOMPARE(host->window(), window);
        QPointer<DesktopBottomSheet> sheet =
            showDesktopModalBottomSheet([](DesktopBottomSheet *) { return new QLabel("VOX"); }, host);
        QTRY_VERIFY(sheet && sheet->isVisible());
        // The sheet was opened from a widget inside the pop-out but is parented to the window
        // itself.
        QCOMPARE(sheet->parentWidget(), window);

        // The first Escape must end at the sheet. Only the second one, sent to the window, closes
        // the pop-out.
        QTest::keyClick(sheet, Qt::Key_Escape);
        // Either state will do, since the sheet may be hidden before it is deleted.
        QTRY_VERIFY(!sheet || !sheet->isVisible());
        QCOMPARE(f.window(), window);

        QTest::keyClick(window, Qt::Key_Escape);
        QVERIFY(!f.window());
        QCOMPARE(f.home->_panelHost(), static_cast<QWidget *>(f.home));
        QCOMPARE(f.home->pages()->widget(HomeState::ChatPage), static_cast<QWidget *>(f.home->chatPage()));

        // With nothing popped out, Escape is not the pop-outs' business.
        QTest::keyClick(f.home, Qt::Key_Escape);
        QVERIFY(!f.window());
    }

    void escapeInADropDownOrAnotherWindowLeavesThePopoutOpen() {
        PopoutFixture f;
        f.select(HomeState::SettingsPage);
        QWidget *window = f.window();
        QVERIFY(window);
        // Searching from the pop-out window also proves that the Desktop card moved there with the
        // page.
        auto *mode = window->findChild<QComboBox *>(QStringLiteral("desktopOption:popouts"));
        QVERIFY(mode);
        QTRY_VERIFY(mode->isVisible());
        // The window-mode drop-down of the Desktop card, open in the pop-out.
        mode->showPopup();
        QTRY_VERIFY(QApplication::activePopupWidget());
        // The open list is a popup window of its own, so the key is sent there and must not reach
        // the pop-out as well.
        QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QCOMPARE(f.window(), window);

        // A dialog of the Home window that no back handler knows closes itself.
        QPointer<QDialog> dialog = new QDialog(f.home->window());
        // Deleting on close lets the QPointer show that Escape closed the dialog.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->show();
        QTRY_VERIFY(dialog->isVisible());
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!dialog);
        QCOMPARE(f.window(), window);

        // Escape in the Home window itself still closes the pop-out.
        QTest::keyClick(f.home, Qt::Key_Escape);
        QVERIFY(!f.window());
    }

    void aSecondSectionChosenBeforePlacementIsPlacedUnderItsTitle() {
        PopoutFixture f;
        // Friends is chosen while the new window still waits for its first frame.
        QCoro::Task<> chat = f.home->state()->_selectPage(HomeState::ChatPage);
        // A QCoro task starts running when it is called, so both selections are under way before
        // either is waited for.
        QCoro::Task<> friends = f.home->state()->_selectPage(HomeState::FriendsPage);
        waitTask(std::move(chat));
        waitTask(std::move(friends));
        QVERIFY(f.window());
        QCOMPARE(f.window()->windowTitle(), QStringLiteral("Ostrel - Friends"));
        // One placement serves both selections, and it has to carry the later title. The handler
        // compares titles, so a request still naming Chat would be refused and leave a notice,
        // which the last check rules out.
        QCOMPARE(f.count("attachPopout"), 1);
        QCOMPARE(f.calls.last().second.toMap().value("title"), QVariant("Ostrel - Friends"));
        QVERIFY(!DesktopNotice::current(f.home));
    }

    void settingsInThePopoutShowsTheDesktopCardAndOpensItsPanelsThere() {
        // This station opens the radio panel. The fixture's default, W1OST, is refused instead, as
        // the next test shows.
        PopoutFixture f(QStringLiteral("W1OST-L"));
        f.select(HomeState::SettingsPage);
        QWidget *window = f.window();
        QVERIFY(window);
        SettingsPage *page = f.home->settingsPage();
        QCOMPARE(page->window(), window);
        auto *desktop = page->findChild<DesktopSettingsPanel *>();
        QVERIFY(desktop);
        QTRY_VERIFY(desktop->isVisible());

        RadioGatewayEntry *radio = page->radioGatewayEntry();
        QVERIFY(radio);
        radio->button()->click();
        QTRY_VERIFY(window->findChild<RadioTxControlPanel *>());
        // Its sheet sits on the pop-out, not on the home's window.
        QCOMPARE(window->findChild<RadioTxControlPanel *>()->window()->parentWidget(), window);
    }

    void radioCardRefusalShowsInThePopout() {
        PopoutFixture f;
        f.select(HomeState::SettingsPage);
        QWidget *window = f.window();
        QVERIFY(window);
        f.home->settingsPage()->radioGatewayEntry()->button()->click();
        // The notice is expected as soon as the click returns and is looked up from the pop-out,
        // because the refusal belongs in the window where the button was pressed.
        DesktopNotice *notice = DesktopNotice::current(window);
        QVERIFY(notice);
        QCOMPARE(notice->text(), HomeRadioControls::notGatewayIdentityText());
        QVERIFY(!DesktopNotice::current(f.home));
    }

    void failedPlacementShowsTheSectionInHome() {
        PopoutFixture f;
        // Set before the selection, since the placement is asked for and answered within it.
        f.attachAnswer = MethodResult::error("window_unavailable", "The pop-out window could not be placed.");
        f.select(HomeState::ChatPage);
        QVERIFY(!f.window());
        // With pop-outs working, the index would be HomePage and the section would sit in its own
        // window. After a refusal the chosen page itself becomes current in Home.
        QCOMPARE(f.home->state()->pageIndex(), int(HomeState::ChatPage));
        QTRY_COMPARE(f.home->pages()->currentWidget(), static_cast<QWidget *>(f.home->chatPage()));
        QVERIFY(f.home->chatPage()->isVisible());
        DesktopNotice *notice = DesktopNotice::current(f.home);
        QVERIFY(notice);
        QCOMPARE(notice->text(),
                 QStringLiteral("The pop-out could not be opened. Showing this section in Home."));
    }

    void turningPopoutsOffClosesTheWindow() {
        PopoutFixture f;
        f.select(HomeState::FriendsPage);
        QVERIFY(f.window());
        // Earlier steps may have sent focusHome already, so only the difference is compared.
        const int focusBefore = f.count("focusHome");
        // changed() alters one option and keeps the rest. Saving it is enough to close the window;
        // the test does not close it itself.
        waitTask(f.preferences.save(f.preferences.value().changed("popouts", false)));
        QVERIFY(!f.window());
        QCOMPARE(f.home->pages()->widget(HomeState::FriendsPage),
                 static_cast<QWidget *>(f.home->friendsPage()));
        // Now a section shows in Home and the loaded options bring Home forward.
        f.select(HomeState::FriendsPage);
        QVERIFY(!f.window());
        QCOMPARE(f.home->state()->pageIndex(), int(HomeState::FriendsPage));
        QTRY_COMPARE(f.count("focusHome"), focusBefore + 1);
    }

    void disposingTheHomeBringsTheSectionsBack() {
        PopoutFixture f;
        f.select(HomeState::ChatPage);
        QPointer<QWidget> window = f.window();
        QVERIFY(window);
        f.home->dispose();
        // Null straight after dispose(), with no turn of the event loop, whereas closing the
        // window by hand deletes it later.
        QVERIFY(!window);
        QCOMPARE(f.home->pages()->widget(HomeState::ChatPage), static_cast<QWidget *>(f.home->chatPage()));
    }

    void desktopCardSavesOneOptionAtATime() {
        PopoutFixture f;
        // Declared after the fixture, so the panel is gone before the preferences it points to.
        DesktopSettingsPanel panel(&f.preferences);
        panel.show();
        QCheckBox *onTop = panel.optionSwitch("alwaysOnTop");
        QVERIFY(onTop && !onTop->isChecked());
        QCOMPARE(panel.comboBox("popouts")->currentText(), QStringLiteral("Pop-out windows"));
        QCOMPARE(findIn<QLabel>(&panel, "desktopGroupSubtitle:windows")->text(),
                 QStringLiteral("Pop-out windows"));
        // Each save sends the full set of options. Comparing with this earlier state shows that
        // just one of them changed.
        const QVariantMap before = f.preferences.value().toMap();

        f.holdSetOptions = true;
        QTest::mouseClick(onTop, Qt::LeftButton);
        // The reply is filled in when the request arrives, so from here on the panel is in the
        // middle of saving.
        QTRY_VERIFY(f.heldReply);
        QVERIFY(panel.isSaving());
        // findChildren also returns labels and containers, so the casts pick out the controls a
        // user could operate.
        for (QWidget *control : panel.findChildren<QWidget *>()) {
            if (qobject_cast<QAbstractButton *>(control) || qobject_cast<QComboBox *>(control))
                QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
        }
        QVariantMap expected = before;
        expected.insert("alwaysOnTop", true);
        QCOMPARE(f.calls.last().second.toMap(), expected);
        // A second change while saving is not sent.
        QTest::mouseClick(panel.optionSwitch("startMinimized"), Qt::LeftButton);
        // The count stays at 1 because the second switch is disabled and ignores the click.
        QCOMPARE(f.count("setOptions"), 1);

        // The handler has merged alwaysOnTop into hostOptions already, so this answer confirms the
        // new value.
        f.heldReply(MethodResult::success(f.hostOptions));
        QTRY_VERIFY(!panel.isSaving());
        QVERIFY(onTop->isEnabled());
        QVERIFY(onTop->isChecked());
        QVERIFY(!panel.optionSwitch("startMinimized")->isChecked());
        QVERIFY(panel.errorText().isEmpty());

        // The close-button chooser saves "minimizeToTray" alone.
        f.holdSetOptions = false;
        QComboBox *closing = panel.comboBox("minimizeToTray");
        // Changing the index from code does not emit activated(), which Qt keeps for a choice by
        // the user, so the test emits it by hand.
        closing->setCurrentIndex(1);
        Q_EMIT closing->activated(1);
        QTRY_VERIFY(f.preferences.value().minimizeToTray());
        QCOMPARE(findIn<QLabel>(&panel, "desktopGroupSubtitle:background")->text(),
                 QStringLiteral("Close to system tray"));
        // The expected map still holds alwaysOnTop from the first save, so the second request has
        // to build on the saved state.
        expected.insert("minimizeToTray", true);
        QCOMPARE(f.calls.last().second.toMap(), expected);
    }

    void desktopCardShowsAFailureAndKeepsTheSavedValue() {
        PopoutFixture f;
        f.setOptionsAnswer = MethodResult::error("save_failed", "Windows could not save desktop options.");
        DesktopSettingsPanel panel(&f.preferences);
        panel.show();
        QCheckBox *start = panel.optionSwitch("startWithWindows");
        // A click flips a check box at once, before the host has answered. After the failure it
        // has to be set back to the saved value.
        QTest::mouseClick(start, Qt::LeftButton);
        QTRY_COMPARE(panel.errorText(),
                     QStringLiteral("Could not apply the desktop setting. Please try again."));
        QVERIFY(!start->isChecked());
        QVERIFY(start->isEnabled());
        QVERIFY(!f.preferences.value().startWithWindows());

        // Reset window layout asks the host; its failure shows the same way.
        f.setOptionsAnswer.reset();
        QTest::mouseClick(panel.resetButton(), Qt::LeftButton);
        QTRY_COMPARE(f.count("resetLayout"), 1);
        // The host's default answer is success, and that clears the message left by the failed
        // save.
        QTRY_VERIFY(panel.errorText().isEmpty());
    }
};

QTEST_MAIN(TestDesktopPopouts)
#include "tst_desktop_popouts.moc"
