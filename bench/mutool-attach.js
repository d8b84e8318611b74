// mutool run mutool-attach.js SOURCE ATTACHMENT PAGE OUTPUT
// The peer's way of the same request: embed the file, put a FileAttachment
// annotation referring to it on PAGE, write the whole document anew. A plain
// save copies the source's streams as they are; scriptArgs[4] may name save
// options (for example "compress", which also re-encodes every stream).
var src = scriptArgs[0], att = scriptArgs[1], page = parseInt(scriptArgs[2], 10), out = scriptArgs[3];
var options = scriptArgs.length > 4 ? scriptArgs[4] : "";
var doc = new PDFDocument(src);
var now = new Date();
var spec = doc.addEmbeddedFile(att, "text/example", readFile(att), now, now, false);
var annot = doc.loadPage(page - 1).createAnnotation("FileAttachment");
annot.setRect([1, 0, 2, 1]);
annot.setFilespec(spec);
annot.setAuthor("Bench");
annot.setContents("attach-bench");
annot.update();
doc.save(out, options);
