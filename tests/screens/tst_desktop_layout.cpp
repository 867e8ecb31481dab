/*
 * Exercises the screen building blocks one at a time: page insets, the navigation bar, the compact
 * theme, back handling, sheets and dialogs, the wrapping layout and message boxes. Slots ending in
 * _data fill a table, and Qt Test runs the slot of the same name once for each row. No slot hands
 * state to another; each builds the widgets it needs, and children go with the parent on its
 * stack. Where a widget is deleted through the event loop, the check polls with QTRY_VERIFY
 * instead of testing once.
 */
#include "app/screens/count_badge.h"
#include "app/screens/desktop_back.h"
#include "app/screens/desktop_modals.h"
#include "app/screens/desktop_theme.h"
#include "app/screens/home_navigation_bar.h"
#include "app/screens/responsive_layout.h"
#include "tests/support/screen_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace ostrel;
using namespace ostrel::test;

class TestDesktopLayout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pageInset_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("inset");
        // The last two rows sit on either side of the breakpoint: 599 still gets the inset of 8,
        // and exactly 600 already gets 16.
        QTest::newRow("narrow") << 360.0 << 8.0;
        QTest::newRow("just below") << 599.0 << 8.0;
        QTest::newRow("wide") << 600.0 << 16.0;
    }
    void pageInset() {
        QFETCH(double, width);
        QFETCH(double, inset);
        QCOMPARE(DesktopLayout::of(nullptr, QSizeF(width, 500)).pageInset(), inset);
    }

    void layoutOfAWindow() {
        QWidget window;
        window.resize(420, 650);
        auto *child = new QWidget(&window);
        // The child has no size set of its own, so 420 by 650 can only come from the window that
        // holds it.
        const DesktopLayout layout = DesktopLayout::of(child);
        QCOMPARE(layout.width, 420.0);
        QCOMPARE(layout.height, 650.0);
        QVERIFY(layout.textScale >= 1.0);
    }

    void navigationMetrics_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("textScale");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("labels");
        // Labels need a width of at least 340 and a text scale of at most 1.3. Width 339 fails the
        // first and scale 1.31 fails the second. The height follows the width alone in these rows:
        // large text at width 500 loses its labels but keeps 54.
        QTest::newRow("360") << 360.0 << 1.0 << 54 << true;
        QTest::newRow("340") << 340.0 << 1.0 << 54 << true;
        QTest::newRow("339") << 339.0 << 1.0 << 48 << false;
        QTest::newRow("large text") << 500.0 << 1.31 << 54 << false;
        QTest::newRow("text 1.3") << 500.0 << 1.3 << 54 << true;
    }
    void navigationMetrics() {
        QFETCH(double, width);
        QFETCH(double, textScale);
        QFETCH(int, height);
        QFETCH(bool, labels);
        const auto metrics = HomeNavigationBar::metrics(DesktopLayout{width, 600, textScale});
        QCOMPARE(metrics.height, height);
        QCOMPARE(metrics.showLabels, labels);
        HomeNavigationBar bar;
        // The same layout goes to a real bar, which shows that applyLayout uses the numbers that
        // metrics returned.
        bar.applyLayout(DesktopLayout{width, 600, textScale});
        QCOMPARE(bar.height(), height);
        QCOMPARE(bar.button(3)->toolButtonStyle(),
                 labels ? Qt::ToolButtonTextUnderIcon : Qt::ToolButtonIconOnly);
    }

    void navigationLabelsAndChatBadge() {
        HomeNavigationBar bar;
        QCOMPARE(HomeNavigationBar::labels(),
                 (QStringList{"Home", "Channels", "Friends", "Chat", "Settings"}));
        bar.render(2, 0);
        QVERIFY(bar.button(2)->isChecked());
        QVERIFY(!bar.button(0)->isChecked());
        // The bar is never shown, so isVisible would be false for the badge in both cases.
        // isHidden tells whether the badge itself was hidden, here because the count is 0.
        QVERIFY(bar.chatBadge()->isHidden());
        bar.render(2, 5);
        QVERIFY(!bar.chatBadge()->isHidden());
        QCOMPARE(bar.chatBadge()->text(), QStringLiteral("5"));
    }

    void compactTheme() {
        for (const DesktopTheme &base : {DesktopTheme::light(), DesktopTheme::dark()}) {
            const DesktopTheme theme = desktopTheme(base);
            QCOMPARE(theme.isDark, base.isDark);
            QCOMPARE(theme.iconSize, 20);
            QCOMPARE(theme.minButtonSize, 36);
            QVERIFY(theme.denseInputs);
            // Small text is pinned exactly, 12 * 0.88 = 10.56 pixels; the other roles only have to
            // come out smaller than in the base theme.
            QCOMPARE(theme.textPixelSizes.value(TextRole::Small), 12 * 0.88);
            for (auto role : {TextRole::Headline, TextRole::TitleLarge, TextRole::Body, TextRole::Label})
                QVERIFY(theme.textPixelSizes.value(role) < base.textPixelSizes.value(role));
        }
        QVERIFY(DesktopTheme::forNightMode(true).palette.color(QPalette::Window).lightnessF() < 0.5);
        QVERIFY(DesktopTheme::forNightMode(false).palette.color(QPalette::Window).lightnessF() > 0.5);
        DesktopStyle style(desktopTheme(DesktopTheme::light()));
        QCOMPARE(style.pixelMetric(QStyle::PM_ButtonIconSize), 20);
        // setStyle does not take ownership, so the style has to outlive the button. Declaring the
        // button second makes it go first.
        QPushButton tiny;
        tiny.setStyle(&style);
        QVERIFY(tiny.sizeHint().height() >= 36);
    }

    void bottomSheetBackButtonClosesAndReleasesBack() {
        QWidget root;
        auto *back = new DesktopBack(&root);
        root.resize(360, 700);
        root.show();
        DesktopBottomSheetOptions options;
        options.showDragHandle = true;
        // The pointer turns null once the sheet is deleted, which is how the test sees that it has
        // closed.
        QPointer<DesktopBottomSheet> sheet = showDesktopModalBottomSheet(
            [](DesktopBottomSheet *) { return new QLabel(QStringLiteral("Sheet body")); }, &root, options);
        QVERIFY(sheet && sheet->isVisible());
        QVERIFY(back->hasHandler());
        QVERIFY(sheet->width() <= 360);
        // What is behind the sheet is dimmed, over the whole window.
        QPointer<QWidget> scrim = sheet->scrim();
        QVERIFY(scrim && scrim->isVisible() && scrim->parentWidget() == &root);
        QCOMPARE(scrim->geometry(), root.rect());
        // The scrim has to follow later changes of the window size, not only match it when the
        // sheet opens.
        root.resize(400, 720);
        QCOMPARE(scrim->geometry(), root.rect());
        auto *button = findIn<DesktopModalBackButton>(sheet, "desktopModalBackButton");
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Back"));
        QTest::mouseClick(button, Qt::LeftButton);
        // Deletion may need a turn of the event loop, so it is polled. By then the sheet must have
        // taken its back handler away.
        QTRY_VERIFY(!sheet);
        QVERIFY(!back->hasHandler());
        QTRY_VERIFY(!scrim);
    }

    void backHandlersRunNewestFirst() {
        DesktopBack back;
        QStringList ran;
        // The comma operator records the name first and then returns the bool, which tells whether
        // the handler dealt with the request.
        const int first = back.add([&ran] { return ran.append("first"), true; });
        const int second = back.add([&ran] { return ran.append("second"), false; });
        // Only the newest handler runs. Its false becomes the result and does not pass the request
        // on to the older one, which is why "first" is missing from the list until "second" is
        // removed.
        QVERIFY(!back.handleBack());
        back.remove(second);
        QVERIFY(back.handleBack());
        back.remove(first);
        QVERIFY(!back.hasHandler());
        QVERIFY(!back.handleBack());
        QCOMPARE(ran, (QStringList{"second", "first"}));
    }

    void alertDialogActionsBeginWithBack() {
        QWidget root;
        root.resize(360, 700);
        auto *confirm = new QPushButton(QStringLiteral("Unlink"));
        QDialog *dialog = desktopAlertDialog({confirm}, new QLabel(QStringLiteral("Unlink Club?")),
                                             QStringLiteral("Unlink Channel"), &root);
        auto *actions = findIn<ResponsiveActions>(dialog, "responsiveActions");
        QVERIFY(actions);
        // One button was passed in but the row holds two, since the dialog puts its own back
        // button in front.
        QCOMPARE(actions->layout()->count(), 2);
        QVERIFY(qobject_cast<DesktopModalBackButton *>(actions->layout()->itemAt(0)->widget()));
        QCOMPARE(actions->layout()->itemAt(1)->widget(), confirm);
        QCOMPARE(findIn<QLabel>(dialog, "dialogTitle")->text(), QStringLiteral("Unlink Channel"));
        // open() returns at once, so the test can go on to click; exec() would block here.
        dialog->open();
        QTest::mouseClick(findIn<DesktopModalBackButton>(dialog, "desktopModalBackButton"), Qt::LeftButton);
        QCOMPARE(dialog->result(), int(QDialog::Rejected));
        QVERIFY(!dialog->isVisible());
    }

    void responsiveDialogFitsItsWindow_data() {
        QTest::addColumn<int>("windowWidth");
        QTest::addColumn<int>("dialogWidth");
        // A window of 360 leaves 24 pixels beside the dialog. At 1000 the dialog is 480 wide, so
        // it does not simply fill the window less that margin.
        QTest::newRow("narrow window") << 360 << 336;
        QTest::newRow("wide window") << 1000 << 480;
    }
    void responsiveDialogFitsItsWindow() {
        QFETCH(int, windowWidth);
        QFETCH(int, dialogWidth);
        QWidget root;
        root.resize(windowWidth, 700);
        root.show();
        ResponsiveDialog dialog(QStringLiteral("Title"), new QLabel(QStringLiteral("Body")), {}, &root);
        dialog.open();
        QCOMPARE(dialog.width(), dialogWidth);
        QVERIFY(dialog.height() <= 700 - 2 * ResponsiveDialog::verticalInset);
    }

    void wrapLayoutWrapsRows() {
        QWidget host;
        auto *layout = new WrapLayout(&host, 8, 4);
        for (int i = 0; i < 3; ++i) {
            auto *button = new QPushButton(QStringLiteral("Action %1").arg(i));
            button->setFixedSize(100, 30);
            layout->addWidget(button);
        }
        // Three buttons with gaps of 8 need 3 * 100 + 2 * 8 = 316, which fits in 400. In 220 two
        // take 208 and the third wraps, giving 64 with the row gap of 4. In 100 each button has
        // its own row, giving 98.
        QCOMPARE(layout->heightForWidth(400), 30);
        QCOMPARE(layout->heightForWidth(220), 30 + 4 + 30);
        QCOMPARE(layout->heightForWidth(100), 3 * 30 + 2 * 4);
    }

    void messageBoxColours() {
        MessageBox info(QStringLiteral("Saved."), true);
        MessageBox error(QStringLiteral("Failed."), false);
        // Both boxes have no parent and no palette of their own, so the colours worked out from
        // one palette hold for the other too.
        const DesktopColors colours = DesktopColors::of(info.palette());
        QCOMPARE(findIn<QLabel>(&info, "messageBoxText")->palette().color(QPalette::WindowText),
                 colours.success);
        QCOMPARE(findIn<QLabel>(&error, "messageBoxText")->palette().color(QPalette::WindowText),
                 colours.error);
    }
};

QTEST_MAIN(TestDesktopLayout)
#include "tst_desktop_layout.moc"
