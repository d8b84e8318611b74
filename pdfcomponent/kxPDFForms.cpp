/*
 * Reads a document's interactive form into the document state's FormFields. ReadAcroForm makes the
 * form dictionary an object of its own, and ReadAcroFormByNumber walks the field tree from /Fields
 * down through /Kids. Default appearance text and default-resource fonts are passed down this
 * tree: a node's own /DA replaces its parent's, and its /DR fonts are merged over a copy of the
 * parent's. A node with both a /T and a /FT becomes a TkxAcroFormField, with a kind from /FT and
 * /Ff, a value from /V, options from appearance states or /Opt, and a font from its DA. Kids of
 * such a field, such as its widgets, add their value, states, /F flags and font to it.
 */
#include "pdfcomponent/kxPDFForms.h"

#include <cmath>
#include <utility>

#include "pdfcomponent/kxCstPDFDocLoad.h"
#include "pdfcomponent/kxPDFLimits.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"
#include "pdfcomponent/kxUtils.h"
#include "platform/kernel/Kernel.h"
#include "platform/rtl/SysUtils.h"

namespace kx {

TkxFontInfo::TkxFontInfo() : Font(std::make_unique<graphics::TFont>()) {}
TkxFontInfo::~TkxFontInfo() = default;

// The font reference is cloned and the font copied through Assign, so the copy shares neither with
// this object.
std::unique_ptr<TkxFontInfo> TkxFontInfo::Clone() const {
    auto copy = std::make_unique<TkxFontInfo>();
    copy->ResourceName = ResourceName;
    copy->FontRef = kxClone(FontRef.get());
    copy->Font->Assign(Font.get());
    copy->FontSize = FontSize;
    copy->ColorText = ColorText;
    return copy;
}

TkxAcroFormField::TkxAcroFormField(TkxPDFObjectStore* store, TkxPDFIndirectObject* indirectObject)
    : Store(store), IndirectObject(indirectObject), Options(std::make_unique<rtl::TStringList>()) {}
TkxAcroFormField::~TkxAcroFormField() = default;

namespace {

// The integer a value stands for (through references), or nothing: a /MaxLen
// or /Q given indirectly is as good as a direct one.
bool ResolvedInteger(TkxPDFObjectStore& Store, TkxPDFObject* Obj, int32_t& Value) {
    // Any other kind, or a value that does not resolve, leaves Value untouched and answers false,
    // so callers keep their defaults.
    if (auto* I = kxAs<TkxPDFIntegerObject>(Store.ResolveObject(Obj))) {
        Value = I->Value;
        return true;
    }
    return false;
}

// Empty both for an absent value and for one of another kind; ReadFieldFont then makes no font
// info from such a DA.
std::string ResolvedStringContent(TkxPDFObjectStore& Store, TkxPDFObject* Obj) {
    auto* S = kxAs<TkxPDFStringObject>(Store.ResolveObject(Obj));
    return S ? S->GetBytes() : std::string();
}

void AddOption(rtl::TStringList& Options, const std::string& Text) {
    // The duplicate check lets a state that several widgets of one field offer appear only once;
    // it also drops the /Off state of a check box, whose "Off" is added before its states are
    // read.
    if (Options.IndexOf(Text) < 0) Options.Add(Text);
}

std::string UpperAscii(std::string Text) {
    // Only a..z change, so "feff" and "FEFF" compare the same.
    for (char& c : Text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return Text;
}

}  // namespace

void TkxCustomPDFDocument::ReadAcroFormByNumber(int32_t ObjectNumber) {
    TkxPDFIndirectObject* Form = LoadObjectByNumber(ObjectNumber);
    if (!Form) return;
    TkxPDFDocumentState& S = *State();
    // A form object that holds null is no form.
    TkxPDFDictObject* Dict = kxAs<TkxPDFDictObject>(Form->Value.get());
    if (!Dict) return;
    // These entries are loaded whole along with the form; /Fields is walked field by field below.
    const char* const Loaded[] = {"/NeedAppearances", "/SigFlags", "/CO", "/DR", "/DA", "/Q", "/XFA"};
    for (const char* Key : Loaded) LoadObjectTree(Dict->FindValue(Key));

    // Default resources of another kind than a dictionary (and a /Font that
    // is none) give no fonts: the form needs none of them to be read.
    TkxPDFDictObject* Fonts = nullptr;
    if (auto* DR = kxAs<TkxPDFDictObject>(S.Store->ResolveObject(Dict->FindValue("/DR"))))
        Fonts = kxAs<TkxPDFDictObject>(S.Store->ResolveObject(DR->FindValue("/Font")));
    const std::string DA = ResolvedStringContent(*S.Store, Dict->FindValue("/DA"));

    if (TkxPDFObject* FieldsValue = Dict->FindValue("/Fields")) {
        TkxPDFArrayObject* Fields = LoadArray(FieldsValue, true);
        // Both are cleared only when /Fields is present: a reread replaces the earlier fields, and
        // the cycle guard starts empty.
        S.FormFields.clear();
        S.FormFieldsRead.clear();
        // Only references are followed; a direct dictionary in /Fields is skipped. Top-level
        // fields have no parent and no parent name, and they take the form's fonts and DA.
        for (int32_t I = 0; Fields && I < Fields->GetCount(); ++I)
            if (auto* Ref = kxAs<TkxPDFIndirectReference>(Fields->GetItem(I)))
                ReadFormField(nullptr, std::string(), Ref, Fonts, DA);
    }
}

void TkxCustomPDFDocument::ReadAcroForm(TkxPDFDictObject* AcroForm) {
    if (!AcroForm) return;
    TkxPDFDocumentState& S = *State();
    // A form dictionary held in the catalog becomes an object of its own,
    // which the written catalog refers to.
    TkxPDFObjectPtr Owned;
    // When the catalog owns this very dictionary it is moved; any other dictionary is cloned, so
    // the caller's object stays where it is.
    if (S.Catalog->AcroForm.get() == AcroForm)
        Owned = std::move(S.Catalog->AcroForm);
    else
        Owned = AcroForm->Clone();
    const int32_t Number = S.Store->NextObjectNumber();
    S.Store->Add(TkxPDFIndirectObject::CreateCounted(S.DocumentNumber, Number, 0, false, std::move(Owned)));
    S.Catalog->AcroForm = std::make_unique<TkxPDFIndirectReference>(S.DocumentNumber, Number, 0);
    ReadAcroFormByNumber(Number);
}

void TkxCustomPDFDocument::ReadFormField(TkxAcroFormField* Parent, const std::string& ParentName,
                                         TkxPDFIndirectReference* FieldRef, TkxPDFDictObject* ParentFonts,
                                         const std::string& ParentDA, int32_t Depth) {
    TkxPDFDocumentState& S = *State();
    TkxPDFObjectStore& Store = *S.Store;
    // A /Kids cycle, or a tree deeper than any real form, ends here.
    if (!FieldRef || Depth > kMaxFormFieldDepth || !S.FormFieldsRead.insert(FieldRef->ObjectNumber).second) return;
    TkxPDFIndirectObject* FieldObject = Store.FindByReference(FieldRef);
    if (!FieldObject) FieldObject = LoadObjectByNumber(FieldRef->ObjectNumber);
    if (!FieldObject) return;   // a field that is not there has nothing to read
    // A field object that holds null is no field either; another kind where
    // a field should stand is a damaged file.
    TkxPDFObject* FieldValue = FieldObject->Value.get();
    if (!FieldValue || FieldValue->IsNull()) return;
    auto* Dict = kxAs<TkxPDFDictObject>(FieldValue);
    if (!Dict) throw EPDFFileCorruptedError();

    // This node is a kid of a recorded field. Its /V fills the parent only while the parent has no
    // value, and its appearance states add to the parent's options.
    if (Parent) {
        ReadFieldProperties(Parent, Dict);
        ReadFieldValue(Parent, Dict);
    }

    bool HasAnnotFlags = false;
    int32_t AnnotFlags = 0;
    if (TkxPDFObject* F = Dict->FindValue("/F")) {
        LoadObjectTree(F);
        // A /F that leads nowhere counts as absent.
        HasAnnotFlags = ResolvedInteger(Store, F, AnnotFlags);
        // With several kids, the last one that has an integer /F sets the parent's flags.
        if (HasAnnotFlags && Parent) Parent->AnnotFlags = AnnotFlags;
    }

    std::string DefaultValue;
    // A string /DV gives its bytes, a name gives its text without the slash, and anything else
    // gives empty.
    TkxPDFObject* DV = Store.ResolveObject(Dict->FindValue("/DV"));
    if (auto* Text = kxAs<TkxPDFStringObject>(DV))
        DefaultValue = Text->GetBytes();
    else if (auto* Name = kxAs<TkxPDFNameObject>(DV))
        DefaultValue = Name->GetBareName();

    std::string DA = ParentDA;
    if (TkxPDFObject* Value = Dict->FindValue("/DA")) {
        // An own /DA replaces the inherited one even when it is not a string, which makes the DA
        // empty.
        LoadObjectTree(Value);
        DA = ResolvedStringContent(Store, Value);
    }

    std::unique_ptr<TkxPDFDictObject> Fonts;
    if (TkxPDFObject* DR = Dict->FindValue("/DR")) {
        LoadObjectTree(DR);
        // Merging into a copy keeps the parent's dictionary as it was for this node's siblings.
        // With no /DR the parent's fonts are copied, and with no fonts at all Fonts stays null and
        // ReadFieldFont gives no font.
        Fonts = ParentFonts ? kxClone(ParentFonts) : std::make_unique<TkxPDFDictObject>();
        if (auto* Resources = kxAs<TkxPDFDictObject>(Store.ResolveObject(DR)))
            Fonts->Merge(kxAs<TkxPDFDictObject>(Store.ResolveObject(Resources->FindValue("/Font"))));
    } else if (ParentFonts) {
        Fonts = kxClone(ParentFonts);
    }

    std::unique_ptr<TkxFontInfo> FI = ReadFieldFont(DA, Fonts.get());
    // A kid's font replaces whatever font the parent field had.
    if (Parent && FI) Parent->FontInfo = FI->Clone();

    int32_t Flags = 0;
    // An absent or non-integer /Ff leaves Flags at 0.
    ResolvedInteger(Store, Dict->FindValue("/Ff"), Flags);

    TkxAcroFormField* Record = nullptr;
    std::string FullName;
    bool HasName = false;
    if (TkxPDFObject* T = Dict->FindValue("/T")) {
        std::unique_ptr<TkxPDFStringObject> Partial;
        try {
            // A node with a text /T but no usable /FT still has a name that its kids inherit.
            // Record stays null, though, so those kids fill no field.
            Partial = CopyString(T);
        } catch (const EDocUnexpectedObjectError&) {
            // A /T that is no text names nothing.
        }
        if (Partial) {
            HasName = true;
            const std::string Name = kernel::WideToAnsi(DecodeTextString(this, Partial->Text));
            if (!ParentName.empty()) {
                std::string P = ParentName;
                // A parent name beginning "FEFF" in any case is taken as hex UTF-16 and decoded as
                // "<...>" before joining. For example, parent "A" and partial name "B" give "A.B".
                if (UpperAscii(P.substr(0, 4)) == "FEFF") P = kernel::WideToAnsi(DecodeTextString(this, "<" + P + ">"));
                FullName = P + "." + Name;
            } else {
                FullName = Name;
            }
            std::unique_ptr<TkxPDFNameObject> FT;
            if (TkxPDFObject* Type = Dict->FindValue("/FT")) {
                try {
                    FT = CopyName(Type);
                } catch (const EDocUnexpectedObjectError&) {
                }
            }
            if (FT) {
                auto Field = std::make_unique<TkxAcroFormField>(&Store, FieldObject);
                Field->FieldName = FullName;
                Field->FieldKind = FormFieldKind(FT->Text, Flags);
                Field->Flags = Flags;
                Field->DefaultValue = DefaultValue;
                if (HasAnnotFlags) Field->AnnotFlags = AnnotFlags;
                // Flags of -1 count as no bits. Bit 1 (value 1) makes the field read-only and bit
                // 13 (value 4096) makes it multiline.
                Field->ReadOnly = Flags != -1 && (Flags & 1) != 0;
                Field->Multiline = Flags != -1 && (Flags & 4096) != 0;
                ResolvedInteger(Store, Dict->FindValue("/MaxLen"), Field->MaxLen);
                int32_t Q = 0;
                // Only the low byte of /Q is kept: 258 gives 2.
                if (ResolvedInteger(Store, Dict->FindValue("/Q"), Q)) Field->Quadding = static_cast<uint8_t>(Q & 0xFF);
                ReadFieldValue(Field.get(), Dict);
                // "Off" is added after the value but before the appearance states, so it is the
                // first option of a check box.
                if (Field->FieldKind == fkCheckBox) Field->Options->Add("Off");
                ReadFieldProperties(Field.get(), Dict);
                if (FI) Field->FontInfo = FI->Clone();
                Record = Field.get();
                // The field now belongs to FormFields, and Record keeps a plain pointer to it so
                // the kids can fill it.
                S.FormFields.push_back(TakeLateOwned(Field.release()));
            }
        }
    }

    for (int32_t I = 0; I < Dict->GetCount(); ++I) {
        TkxPDFObject* Value = Dict->GetValue(I);
        if (Dict->GetKey(I)->Text != "/Kids") {
            LoadObjectTree(Value);
            continue;
        }
        TkxPDFArrayObject* Kids = LoadArray(Value, true);
        for (int32_t K = 0; Kids && K < Kids->GetCount(); ++K)
            if (auto* Kid = kxAs<TkxPDFIndirectReference>(Kids->GetItem(K)))
                ReadFormField(Record, HasName ? FullName : std::string(), Kid, Fonts.get(), DA, Depth + 1);
    }
}

// /Btn with Ff 32768 is a radio button and with 65536 a push button; with both bits set it is a
// push button, because that bit is tested first. Flags of -1 always give a check box, and any /FT
// other than /Btn, /Tx or /Sig gives a choice field.
uint8_t TkxCustomPDFDocument::FormFieldKind(const std::string& FT, int32_t Flags) {
    if (FT == "/Btn") {
        if (Flags == -1) return fkCheckBox;
        if (Flags & 65536) return fkPushButton;
        if (Flags & 32768) return fkRadioButton;
        return fkCheckBox;
    }
    if (FT == "/Tx") return fkText;
    if (FT == "/Sig") return fkSignature;
    return fkChoice;
}

void TkxCustomPDFDocument::ReadFieldValue(TkxAcroFormField* Field, TkxPDFDictObject* Dict) {
    // The first node with a /V sets the value; later nodes cannot overwrite it.
    if (!Field || !Field->FieldValue.empty()) return;
    TkxPDFObjectStore& Store = *State()->Store;
    TkxPDFObject* V = Store.ResolveObject(Dict->FindValue("/V"));
    if (!V) {
        Field->FieldValue.clear();
    } else if (auto* Name = kxAs<TkxPDFNameObject>(V)) {
        Field->FieldValue = Name->GetBareName();
    } else if (auto* Text = kxAs<TkxPDFStringObject>(V)) {
        Field->FieldValue = Text->GetBytes();
    } else if (auto* Stream = kxAs<TkxPDFStreamObject>(V)) {
        // A stream with no data leaves the value as it is.
        if (!Stream->Data) return;
        // Undecodable data leaves the value empty rather than failing the load.
        try {
            std::unique_ptr<rtl::TMemoryStream> Decoded =
                DecodeStreamByFilters(Stream->Data.get(), Store.ResolveObject(Stream->Dict->FindValue("/Filter")),
                                      &LoadContext(*this).Budget);
            Field->FieldValue.assign(static_cast<const char*>(std::as_const(*Decoded).Memory()),
                                     static_cast<size_t>(Decoded->GetSize()));
        } catch (const rtl::Exception&) {
        }
    }
}

void TkxCustomPDFDocument::ReadFieldProperties(TkxAcroFormField* Field, TkxPDFDictObject* Dict) {
    if (!Field) return;
    if (Field->FieldKind == fkRadioButton || Field->FieldKind == fkCheckBox) {
        TkxPDFDictObject* AP = GetDictionary(Dict->FindValue("/AP"), true);
        TkxPDFDictObject* N = AP ? GetDictionary(AP->FindValue("/N"), true) : nullptr;
        for (int32_t I = 0; N && I < N->GetCount(); ++I) {
            const std::string& Key = N->GetKey(I)->Text;
            // A radio group that cannot be switched off has no "Off" state to offer.
            if (Field->FieldKind == fkRadioButton && (Field->Flags & 16384) && Key == "/Off") continue;
            AddOption(*Field->Options, Key.substr(1));
        }
    } else if (Field->FieldKind == fkChoice) {
        // A /Opt that loads as an array replaces the whole option list. Plain strings are added
        // with their duplicates kept, and for a pair array only the items at even indexes are
        // taken: [(a) (Apple)] adds "a".
        TkxPDFObject* Opt = Dict->FindValue("/Opt");
        TkxPDFArrayObject* Items = Opt ? LoadArray(Opt, true) : nullptr;
        if (!Items) return;
        TkxPDFObjectStore& Store = *State()->Store;
        Field->Options->Clear();
        for (int32_t I = 0; I < Items->GetCount(); ++I) {
            TkxPDFObject* Item = Store.ResolveObject(Items->GetItem(I));
            if (auto* Text = kxAs<TkxPDFStringObject>(Item)) {
                Field->Options->Add(Text->GetBytes());
            } else if (auto* Pair = kxAs<TkxPDFArrayObject>(Item)) {
                // [export display] pairs: the export value of each.
                for (int32_t P = 0; P < Pair->GetCount(); P += 2)
                    if (auto* Part = kxAs<TkxPDFStringObject>(Store.ResolveObject(Pair->GetItem(P))))
                        Field->Options->Add(Part->GetBytes());
            }
        }
    }
}

std::unique_ptr<TkxFontInfo> TkxCustomPDFDocument::ReadFieldFont(const std::string& DA, TkxPDFDictObject* Fonts) {
    if (DA.empty() || !Fonts) return nullptr;
    auto Info = std::make_unique<TkxFontInfo>();
    // The colour is the three operands before "rg", or else the one operand before " g". For
    // "/Helv 12 Tf 0 g" that gives ColorText "0 g".
    if (size_t At = DA.find("rg"); At != std::string::npos) {
        std::string Operands = ReadTokensBackward(DA, static_cast<int32_t>(At + 1), 3);
        while (!Operands.empty() && Operands.front() == ' ') Operands.erase(0, 1);
        Info->ColorText = Operands + " rg";
    } else if (size_t Gray = DA.find(" g"); Gray != std::string::npos) {
        int32_t Start = 0;
        Info->ColorText = ReadTokenBackward(DA, static_cast<int32_t>(Gray + 1), Start) + " g";
    }
    const size_t Tf = DA.find("Tf");
    // A DA with no Tf gives info with the colour only.
    if (Tf == std::string::npos) return Info;
    int32_t SizeStart = 0, NameStart = 0;
    // The token before Tf is the size, and the one before that is the resource name looked up in
    // Fonts, such as "/Helv" with size 12.
    const std::string Size = ReadTokenBackward(DA, static_cast<int32_t>(Tf + 1), SizeStart);
    const std::string Name = ReadTokenBackward(DA, SizeStart, NameStart);
    TkxPDFObject* Entry = Fonts->FindValue(Name);
    if (!Entry) return Info;
    Info->ResourceName = Name;
    // FontRef is set only when the resource entry is a reference; a direct font dictionary leaves
    // it empty.
    if (auto* Ref = kxAs<TkxPDFIndirectReference>(Entry)) Info->FontRef = kxClone(Ref);
    try {
        Info->FontSize = PDFTextToFloat(Size);
    } catch (const rtl::Exception&) {
        Info->FontSize = 0;   // "auto" size or damage: no size of its own
    }
    // The integer font size is set only for a finite size below a million in magnitude, rounded:
    // 11.5 gives 12.
    if (std::isfinite(Info->FontSize) && std::fabs(Info->FontSize) < 1e6)
        Info->Font->SetSize(static_cast<int32_t>(std::lround(Info->FontSize)));
    // A font given directly in the resources is as good as one by reference;
    // a font that is not there leaves the face unknown.
    TkxPDFDictObject* Font = State()->Store->ResolveDict(Entry);
    auto* BaseFont = Font ? kxAs<TkxPDFNameObject>(State()->Store->ResolveObject(Font->FindValue("/BaseFont"))) : nullptr;
    if (BaseFont) FontFromBaseFontName(BaseFont->GetBareName(), *Info->Font);
    return Info;
}

void TkxCustomPDFDocument::FontFromBaseFontName(const std::string& BaseFont, graphics::TFont& Font) {
    // The family is the text before the first ',' or '-', and styles are only added, never
    // removed. "Arial,BoldItalic" gives Arial with bold and italic; "Helvetica-Bold" gives
    // Helvetica with bold.
    Font.SetName(BaseFont.substr(0, BaseFont.find_first_of(",-")));
    graphics::TFontStyles Style = Font.GetStyle();
    if (BaseFont.find("Bold") != std::string::npos) Style |= graphics::fsBold;
    if (BaseFont.find("Italic") != std::string::npos) Style |= graphics::fsItalic;
    Font.SetStyle(Style);
}

}  // namespace kx
