// The further controls of dialogs, in the style of Forms.h: group boxes,
// check boxes, radio buttons and radio groups, tabbed pages, check-list boxes
// and memos. A control sits in the form until SetParent puts it into a group
// box or tab sheet.
//
// As the user's clicks do, the program's changes of a check box or of a radio
// button's check run OnClick (when the state really changes), so that a
// handler that enables controls with a check box also runs when the program
// checks it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/Forms.h"

namespace ui {

class TGroupBox : public TControl {
public:
    explicit TGroupBox(TForm* owner);
    TControlKind Kind() const override { return TControlKind::GroupBox; }
    std::u16string Caption() const;
    void SetCaption(const std::u16string& caption);
};

class TCheckBox : public TControl {
public:
    explicit TCheckBox(TForm* owner);
    TControlKind Kind() const override { return TControlKind::CheckBox; }
    std::u16string Caption() const;
    void SetCaption(const std::u16string& caption);
    bool Checked() const;
    // OnClick runs when the state changes.
    void SetChecked(bool checked);
    // Toggles the box as a click of the user's would (nothing when disabled).
    void Click() override;
};

// Radio buttons with the same parent exclude each other.
class TRadioButton : public TControl {
public:
    explicit TRadioButton(TForm* owner);
    TControlKind Kind() const override { return TControlKind::RadioButton; }
    std::u16string Caption() const;
    void SetCaption(const std::u16string& caption);
    bool Checked() const;
    // Checking runs OnClick when the button was not checked; unchecking
    // runs nothing.
    void SetChecked(bool checked);
    // Checks the button as a click of the user's would (nothing when disabled).
    void Click() override;
};

// A group box of radio buttons made from a list of item captions.
class TRadioGroup : public TControl {
public:
    explicit TRadioGroup(TForm* owner);
    TControlKind Kind() const override { return TControlKind::RadioGroup; }
    std::u16string Caption() const;
    void SetCaption(const std::u16string& caption);
    std::vector<std::u16string> Items() const { return FItems; }
    void SetItems(const std::vector<std::u16string>& items);
    int32_t ItemIndex() const;   // -1 when none is checked
    void SetItemIndex(int32_t index);

private:
    std::vector<std::u16string> FItems;
};

class TTabSheet;

// Tabbed pages: each page is a TTabSheet.
class TPageControl : public TControl {
public:
    explicit TPageControl(TForm* owner);
    TControlKind Kind() const override { return TControlKind::PageControl; }
    int32_t PageCount() const;
    TTabSheet* Pages(int32_t index) const;
    TTabSheet* ActivePage() const;
    void SetActivePage(TTabSheet* page);

private:
    friend class TTabSheet;
    std::vector<TTabSheet*> FPages;
};

class TTabSheet : public TControl {
public:
    explicit TTabSheet(TForm* owner);
    ~TTabSheet() override;
    TControlKind Kind() const override { return TControlKind::TabSheet; }
    std::u16string Caption() const { return FCaption; }
    void SetCaption(const std::u16string& caption);
    TPageControl* PageControl() const { return FPageControl; }
    // Appends the sheet as the last page of pageControl.
    void SetPageControl(TPageControl* pageControl);

private:
    TPageControl* FPageControl = nullptr;
    std::u16string FCaption;
};

// A list whose items each carry a check box.
class TCheckListBox : public TControl {
public:
    explicit TCheckListBox(TForm* owner);
    TControlKind Kind() const override { return TControlKind::CheckListBox; }
    std::vector<std::u16string> Items() const;
    void SetItems(const std::vector<std::u16string>& items);   // all unchecked
    int32_t Count() const;
    bool Checked(int32_t index) const;   // a bad index raises EListError
    void SetChecked(int32_t index, bool checked);
};

// Text of several lines.
class TMemo : public TControl {
public:
    explicit TMemo(TForm* owner);
    TControlKind Kind() const override { return TControlKind::Memo; }
    std::u16string Text() const;
    void SetText(const std::u16string& text);
};

}  // namespace ui
