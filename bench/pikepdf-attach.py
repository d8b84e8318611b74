"""pikepdf-attach.py SOURCE ATTACHMENT PAGE OUTPUT

The peer's way of the same request: embed the file (pikepdf's writer
compresses the new stream with zlib), put a FileAttachment annotation
referring to it on PAGE, write the whole document anew.
"""
import sys

import pikepdf
from pikepdf import Array, Dictionary, Name, String

src, att, page, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
with pikepdf.open(src) as pdf:
    with open(att, "rb") as f:
        spec = pikepdf.AttachedFileSpec(pdf, f.read(), filename=att, mime_type="text/example")
    annot = pdf.make_indirect(Dictionary(
        Type=Name.Annot, Subtype=Name.FileAttachment, Rect=Array([1, 0, 2, 1]),
        FS=spec.obj, Contents=String("attach-bench"), T=String("Bench")))
    target = pdf.pages[page - 1].obj
    if Name.Annots in target:
        target.Annots.append(annot)
    else:
        target.Annots = Array([annot])
    pdf.save(out)
