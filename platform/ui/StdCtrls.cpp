/*
 * Wraps Qt widgets as the dialog controls declared in StdCtrls.h. Each constructor hands TControl
 * a new Qt widget, and the accessors reach it through Widget() with a static_cast to the type
 * created there, so a control's widget type must not change. Captions are escaped on the way in
 * and unescaped on the way out, so '&' shows literally rather than as an accelerator mark. Check
 * boxes and radio buttons route both user clicks and program changes to FireClick. Tab sheets keep
 * their TPageControl's page list in step with the QTabWidget, and bad list indices raise
 * rtl::EListError.
 */
#include "platform/ui/StdCtrls.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/rtl/SysUtils.h"

namespace ui {

namespace {

QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

// '&' would mark a keyboard accelerator in Qt; captions here have none.
QString Caption(const std::u16string& caption) {
    // Doubling each '&' makes Qt show one literal ampersand: "Save & Exit" becomes "Save && Exit".
    QString text = Q(caption);
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    return text;
}

std::u16string Unescape(const QString& text) {
    // Reverses Caption, so Caption() returns the text given to SetCaption: "A && B" reads back as
    // "A & B".
    QString plain = text;
    plain.replace(QLatin1String("&&"), QLatin1String("&"));
    return plain.toStdU16String();
}

}  // namespace

// ---------------------------------------------------------------------------

TGroupBox::TGroupBox(TForm* owner) : TControl(owner, new QGroupBox) {}

std::u16string TGroupBox::Caption() const { return Unescape(static_cast<QGroupBox*>(Widget())->title()); }

void TGroupBox::SetCaption(const std::u16string& caption) {
    static_cast<QGroupBox*>(Widget())->setTitle(ui::Caption(caption));
}

// ---------------------------------------------------------------------------

TCheckBox::TCheckBox(TForm* owner) : TControl(owner, new QCheckBox) {
    // Qt emits clicked only for user clicks and click(), not for setChecked, so SetChecked must
    // run FireClick itself.
    auto* box = static_cast<QCheckBox*>(Widget());
    // The user's click has already toggled the box.
    QObject::connect(box, &QCheckBox::clicked, box, [this] { FireClick(); });
}

std::u16string TCheckBox::Caption() const { return Unescape(static_cast<QCheckBox*>(Widget())->text()); }

void TCheckBox::SetCaption(const std::u16string& caption) {
    static_cast<QCheckBox*>(Widget())->setText(ui::Caption(caption));
}

bool TCheckBox::Checked() const { return static_cast<QCheckBox*>(Widget())->isChecked(); }

void TCheckBox::SetChecked(bool checked) {
    // The early return keeps OnClick from running when the state does not change.
    if (checked == Checked()) return;
    static_cast<QCheckBox*>(Widget())->setChecked(checked);
    FireClick();
}

// QAbstractButton::click toggles the box and emits clicked, which reaches FireClick through the
// connection made in the constructor; a disabled button ignores it.
void TCheckBox::Click() { static_cast<QCheckBox*>(Widget())->click(); }

// ---------------------------------------------------------------------------

TRadioButton::TRadioButton(TForm* owner) : TControl(owner, new QRadioButton) {
    auto* button = static_cast<QRadioButton*>(Widget());
    QObject::connect(button, &QRadioButton::clicked, button, [this] { FireClick(); });
}

std::u16string TRadioButton::Caption() const {
    return Unescape(static_cast<QRadioButton*>(Widget())->text());
}

void TRadioButton::SetCaption(const std::u16string& caption) {
    static_cast<QRadioButton*>(Widget())->setText(ui::Caption(caption));
}

bool TRadioButton::Checked() const { return static_cast<QRadioButton*>(Widget())->isChecked(); }

void TRadioButton::SetChecked(bool checked) {
    auto* button = static_cast<QRadioButton*>(Widget());
    // Unchecking changes nothing else in the group and runs no OnClick.
    if (checked == button->isChecked()) return;
    if (!checked) {
        // An exclusive button cannot be unchecked by itself.
        button->setAutoExclusive(false);
        button->setChecked(false);
        button->setAutoExclusive(true);
        return;
    }
    // With auto-exclusivity, checking this button unchecks its checked sibling; only this button's
    // OnClick runs.
    button->setChecked(true);
    FireClick();
}

void TRadioButton::Click() { static_cast<QRadioButton*>(Widget())->click(); }

// ---------------------------------------------------------------------------

TRadioGroup::TRadioGroup(TForm* owner) : TControl(owner, new QGroupBox) {
    // The layout becomes the group box's own layout, which SetItems later reaches through
    // Widget()->layout().
    new QVBoxLayout(Widget());
}

std::u16string TRadioGroup::Caption() const { return Unescape(static_cast<QGroupBox*>(Widget())->title()); }

void TRadioGroup::SetCaption(const std::u16string& caption) {
    static_cast<QGroupBox*>(Widget())->setTitle(ui::Caption(caption));
}

void TRadioGroup::SetItems(const std::vector<std::u16string>& items) {
    // Only direct QRadioButton children are deleted, and a deleted widget leaves its layout, so
    // repeated SetItems calls do not pile up buttons. FItems keeps the captions as given,
    // unescaped.
    for (QRadioButton* button : Widget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly)) delete button;
    FItems = items;
    for (const std::u16string& item : items) {
        auto* button = new QRadioButton(ui::Caption(item), Widget());
        Widget()->layout()->addWidget(button);
    }
}

int32_t TRadioGroup::ItemIndex() const {
    // Counts direct radio-button children in the order findChildren returns them; -1 when none is
    // checked.
    const auto buttons = Widget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked()) return i;
    return -1;
}

void TRadioGroup::SetItemIndex(int32_t index) {
    const auto buttons = Widget()->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly);
    // Exclusivity is suspended for each button, so -1 or an out-of-range index unchecks them all,
    // and a valid index checks exactly that one. setChecked emits no clicked, so no OnClick runs.
    for (int i = 0; i < buttons.size(); ++i) {
        buttons[i]->setAutoExclusive(false);
        buttons[i]->setChecked(i == index);
        buttons[i]->setAutoExclusive(true);
    }
}

// ---------------------------------------------------------------------------

TPageControl::TPageControl(TForm* owner) : TControl(owner, new QTabWidget) {}

int32_t TPageControl::PageCount() const { return static_cast<int32_t>(FPages.size()); }

TTabSheet* TPageControl::Pages(int32_t index) const {
    // Example: with three pages, Pages(3) throws EListError whose message holds 3.
    if (index < 0 || index >= PageCount()) throw rtl::EListError(rtl::Format("List index out of bounds (%d)", index));
    return FPages[static_cast<size_t>(index)];
}

TTabSheet* TPageControl::ActivePage() const {
    // Sheets join only through SetPageControl, which appends to FPages and to the tabs together,
    // so a tab index indexes FPages directly. An index of -1 (no tabs) gives nullptr.
    const int index = static_cast<QTabWidget*>(Widget())->currentIndex();
    return index >= 0 && index < PageCount() ? FPages[static_cast<size_t>(index)] : nullptr;
}

void TPageControl::SetActivePage(TTabSheet* page) {
    // A page that is not in this control, or null, is ignored.
    auto it = std::find(FPages.begin(), FPages.end(), page);
    if (it != FPages.end()) static_cast<QTabWidget*>(Widget())->setCurrentIndex(static_cast<int>(it - FPages.begin()));
}

TTabSheet::TTabSheet(TForm* owner) : TControl(owner, new QWidget) {}

TTabSheet::~TTabSheet() {
    // Leaving the owner's list keeps Pages and ActivePage from returning a destroyed sheet.
    if (FPageControl) {
        auto& pages = FPageControl->FPages;
        pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
    }
}

void TTabSheet::SetCaption(const std::u16string& caption) {
    // The caption is stored even without a page control, so SetPageControl can put it on the tab
    // later.
    FCaption = caption;
    if (!FPageControl) return;
    auto* tabs = static_cast<QTabWidget*>(FPageControl->Widget());
    tabs->setTabText(tabs->indexOf(Widget()), ui::Caption(caption));
}

void TTabSheet::SetPageControl(TPageControl* pageControl) {
    // A sheet joins only once: a second call, even with another page control, is ignored, and null
    // does nothing.
    if (FPageControl || !pageControl) return;
    FPageControl = pageControl;
    pageControl->FPages.push_back(this);
    static_cast<QTabWidget*>(pageControl->Widget())->addTab(Widget(), ui::Caption(FCaption));
    AdoptedBy(pageControl);
}

// ---------------------------------------------------------------------------

TCheckListBox::TCheckListBox(TForm* owner) : TControl(owner, new QListWidget) {}

std::vector<std::u16string> TCheckListBox::Items() const {
    auto* list = static_cast<QListWidget*>(Widget());
    std::vector<std::u16string> items;
    for (int i = 0; i < list->count(); ++i) items.push_back(list->item(i)->text().toStdU16String());
    return items;
}

void TCheckListBox::SetItems(const std::vector<std::u16string>& items) {
    auto* list = static_cast<QListWidget*>(Widget());
    // clear() deletes the old items, so earlier checks are lost. Each new item is user-checkable
    // and starts unchecked. Item texts are not escaped, because list items show no accelerators.
    list->clear();
    for (const std::u16string& text : items) {
        auto* item = new QListWidgetItem(Q(text), list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Unchecked);
    }
}

int32_t TCheckListBox::Count() const { return static_cast<QListWidget*>(Widget())->count(); }

bool TCheckListBox::Checked(int32_t index) const {
    // Checked and SetChecked throw EListError for any index outside 0..Count()-1, e.g. -1 or
    // Count().
    if (index < 0 || index >= Count()) throw rtl::EListError(rtl::Format("List index out of bounds (%d)", index));
    return static_cast<QListWidget*>(Widget())->item(index)->checkState() == Qt::Checked;
}

void TCheckListBox::SetChecked(int32_t index, bool checked) {
    if (index < 0 || index >= Count()) throw rtl::EListError(rtl::Format("List index out of bounds (%d)", index));
    static_cast<QListWidget*>(Widget())->item(index)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// ---------------------------------------------------------------------------

TMemo::TMemo(TForm* owner) : TControl(owner, new QPlainTextEdit) {}

std::u16string TMemo::Text() const {
    return static_cast<QPlainTextEdit*>(Widget())->toPlainText().toStdU16String();
}

void TMemo::SetText(const std::u16string& text) { static_cast<QPlainTextEdit*>(Widget())->setPlainText(Q(text)); }

}  // namespace ui
