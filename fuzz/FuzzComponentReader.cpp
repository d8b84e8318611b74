// Feeds arbitrary bytes to the document component's object reader as the
// loader would: the file-level reads first (header, startxref, trailer), then
// one object after another from successive positions, with the stream data
// of every stream object. Reader errors are expected; crashes, hangs, leaks
// and reads past the data are not. Every object read is cloned (the copy must
// equal it) and the indirect objects go into an object store, whose resolve
// operations must end on every chain of references, cycles included.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdfcomponent/kxPDFParsers.h"
#include "pdfcomponent/kxPDFTypes.h"
#include "pdfcomponent/kxPDFUtils.h"

namespace {

using namespace kx;

// Objects walked per input: enough to cover a small file's first objects
// without turning one large replayed PDF into a quadratic run.
constexpr int kMaxObjectsPerInput = 256;

// Decryption as a cipher would do it: same length, other bytes.
class FlipDecryptor : public IkxPDFDecryptor {
public:
    void DecryptString(std::string& data, int32_t, int32_t) override {
        for (char& c : data) c = char(c ^ 0x5A);
    }
    void DecryptStream(rtl::TMemoryStream& data, int32_t, int32_t) override {
        auto* bytes = static_cast<uint8_t*>(data.Memory());
        for (int64_t i = 0; i < data.GetSize(); ++i) bytes[i] ^= 0x5A;
    }
};

bool Same(const TkxPDFObject* a, const TkxPDFObject* b) {
    if (!a || !b) return a == b;
    if (a->Kind != b->Kind) return false;
    switch (a->Kind) {
        case pkBoolean: return kxAs<TkxPDFBooleanObject>(a)->Value == kxAs<TkxPDFBooleanObject>(b)->Value;
        case pkInteger: return kxAs<TkxPDFIntegerObject>(a)->Value == kxAs<TkxPDFIntegerObject>(b)->Value;
        case pkInt64: return kxAs<TkxPDFInt64Object>(a)->Value == kxAs<TkxPDFInt64Object>(b)->Value;
        case pkReal: return kxAs<TkxPDFRealObject>(a)->GetText() == kxAs<TkxPDFRealObject>(b)->GetText();
        case pkString:
            return kxAs<TkxPDFStringObject>(a)->Text == kxAs<TkxPDFStringObject>(b)->Text &&
                   kxAs<TkxPDFStringObject>(a)->IsHex == kxAs<TkxPDFStringObject>(b)->IsHex;
        case pkName: return kxAs<TkxPDFNameObject>(a)->Text == kxAs<TkxPDFNameObject>(b)->Text;
        case pkArray: {
            auto* x = kxAs<TkxPDFArrayObject>(a);
            auto* y = kxAs<TkxPDFArrayObject>(b);
            if (x->GetCount() != y->GetCount()) return false;
            for (int32_t i = 0; i < x->GetCount(); ++i)
                if (!Same(x->GetItem(i), y->GetItem(i))) return false;
            return true;
        }
        case pkDictionary: {
            auto* x = kxAs<TkxPDFDictObject>(a);
            auto* y = kxAs<TkxPDFDictObject>(b);
            if (x->GetCount() != y->GetCount()) return false;
            for (int32_t i = 0; i < x->GetCount(); ++i) {
                if (x->GetKey(i)->Text != y->GetKey(i)->Text) return false;
                // The reader stores a null for a key without a value: never nil.
                if (!x->GetValue(i) || !Same(x->GetValue(i), y->GetValue(i))) return false;
            }
            return true;
        }
        case pkStream: {
            auto* x = kxAs<TkxPDFStreamObject>(a);
            auto* y = kxAs<TkxPDFStreamObject>(b);
            if (!Same(x->Dict.get(), y->Dict.get())) return false;
            if (!x->Data || !y->Data) return !x->Data && !y->Data;
            return x->Data->GetSize() == y->Data->GetSize() &&
                   std::string(static_cast<const char*>(x->Data->Memory()), size_t(x->Data->GetSize())) ==
                       std::string(static_cast<const char*>(y->Data->Memory()), size_t(y->Data->GetSize()));
        }
        case pkNull: return true;
        case pkReference: {
            auto* x = kxAs<TkxPDFIndirectReference>(a);
            auto* y = kxAs<TkxPDFIndirectReference>(b);
            return x->DocumentNumber == y->DocumentNumber && x->ObjectNumber == y->ObjectNumber &&
                   x->Generation == y->Generation;
        }
        case pkIndirectObject: {
            auto* x = kxAs<TkxPDFIndirectObject>(a);
            auto* y = kxAs<TkxPDFIndirectObject>(b);
            return x->ObjectNumber == y->ObjectNumber && x->Generation == y->Generation &&
                   Same(x->Value.get(), y->Value.get());
        }
    }
    return false;
}

// The stream's data, read as the structure loader does: with a direct /Length.
void AttachStreamData(TkxPDFStreamReader& reader, TkxPDFIndirectObject& obj) {
    auto* stream = kxAs<TkxPDFStreamObject>(obj.Value.get());
    if (!stream) return;
    int32_t length = 0;
    if (auto* value = kxAs<TkxPDFIntegerObject>(stream->Dict->FindValue("/Length"))) length = value->Value;
    stream->Data = reader.ReadStreamData(length, obj.ObjectNumber, obj.Generation);
}

void ResolveEverything(TkxPDFObjectStore& store, TkxPDFObject* obj) {
    auto* array = kxAs<TkxPDFArrayObject>(obj);
    auto* dict = kxAs<TkxPDFDictObject>(obj);
    int32_t count = array ? array->GetCount() : dict ? dict->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        TkxPDFObject* item = array ? array->GetItem(i) : dict->GetValue(i);
        store.ResolveObject(item);
        try {
            store.ResolveArray(item);
        } catch (const EUnexpectedObjectError&) {
        }
        try {
            store.ResolveDict(item);
        } catch (const EUnexpectedObjectError&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    if (Size > size_t(INT32_MAX)) return 0;
    rtl::TMemoryStream source;
    source.WriteBuffer(Data, int64_t(Size));
    source.SetPosition(0);
    TkxPDFStreamReader reader(100, &source);
    FlipDecryptor decryptor;

    try {
        reader.ReadHeaderVersion();
    } catch (const rtl::Exception&) {
    }
    try {
        int64_t offset = reader.FindStartXRef();
        if (offset >= 0 && offset <= int64_t(Size)) {
            source.SetPosition(offset);
            reader.ReadTrailer();
        }
    } catch (const rtl::Exception&) {
    }

    TkxPDFObjectStore store;
    int64_t position = 0;
    for (int objects = 0; objects < kMaxObjectsPerInput && position < int64_t(Size); ++objects) {
        // Half of the inputs are read as an encrypted file's.
        reader.Decryptor = (Size > 0 && (Data[0] & 1)) ? &decryptor : nullptr;
        source.SetPosition(position);
        try {
            TkxPDFObjectPtr obj = reader.ReadObject();
            if (auto* indirect = kxAs<TkxPDFIndirectObject>(obj.get())) AttachStreamData(reader, *indirect);
            int64_t after = source.GetPosition();
            if (after < position || after > int64_t(Size)) std::abort();
            if (obj) {
                TkxPDFObjectPtr copy = obj->Clone();
                if (!Same(obj.get(), copy.get())) std::abort();
                if (obj->IsIndirectObject() && kxAs<TkxPDFIndirectObject>(obj.get())->ObjectNumber >= 0) {
                    TkxPDFIndirectObject* stored =
                        store.Add(kxOwnAs<TkxPDFIndirectObject>(std::move(obj)));
                    ResolveEverything(store, stored->Value.get());
                    if (auto* stream = kxAs<TkxPDFStreamObject>(stored->Value.get()))
                        ResolveEverything(store, stream->Dict.get());
                } else {
                    ResolveEverything(store, obj.get());
                }
            }
            position = after > position ? after : position + 1;
        } catch (const rtl::Exception&) {
            position += 1;
        }
    }
    return 0;
}
