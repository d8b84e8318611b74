#!/usr/bin/env python3
"""Regenerates the PDF library's built-in tables of the 14 standard fonts.

Run only when the tables are to be rebuilt; the output is committed, so the
build needs neither this script nor the font files:

    tools/gen-standard-fonts.py [afm-folder]

Sources:
  * character widths: the AFM files of the URW base 35 fonts (Debian package
    fonts-urw-base35, /usr/share/fonts/type1/urw-base35/), whose advance widths
    are those of the published metrics of the standard 14 fonts;
  * StandardEncoding codes: the AFM of Nimbus Sans (EncodingScheme
    AdobeStandardEncoding);
  * MacRomanEncoding / WinAnsiEncoding codes: Python's mac_roman and cp1252
    codecs, with the PDF differences (MacRomanEncoding has currency at 219 and
    no Euro);
  * PDFDocEncoding codes and glyph-name Unicode values: the PDFDocEncoding table
    below and the library's own glyph-name table (pdflibrary/resources/glyphlist.z);
  * the Symbol-to-Unicode pairs: Adobe's public mapping of the Symbol encoding.

Writes pdflibrary/SorvikPDFLibraryFontMetricsData.cpp.
"""
import os
import re
import sys
import zlib

DEFAULT_AFM = "/usr/share/fonts/type1/urw-base35"

# Font number 1..12 -> URW AFM file.
LATIN_FONTS = [
    ("Courier", "NimbusMonoPS-Regular"),
    ("Courier-Bold", "NimbusMonoPS-Bold"),
    ("Courier-BoldOblique", "NimbusMonoPS-BoldItalic"),
    ("Courier-Oblique", "NimbusMonoPS-Italic"),
    ("Helvetica", "NimbusSans-Regular"),
    ("Helvetica-Bold", "NimbusSans-Bold"),
    ("Helvetica-BoldOblique", "NimbusSans-BoldItalic"),
    ("Helvetica-Oblique", "NimbusSans-Italic"),
    ("Times-Roman", "NimbusRoman-Regular"),
    ("Times-Bold", "NimbusRoman-Bold"),
    ("Times-Italic", "NimbusRoman-Italic"),
    ("Times-BoldItalic", "NimbusRoman-BoldItalic"),
]
SYMBOL_AFM = "StandardSymbolsPS"
DINGBATS_AFM = "D050000L"

# The standard Latin character set: the ISO-Adobe glyph set plus the Euro.
LATIN_SET = """
space exclam quotedbl numbersign dollar percent ampersand quoteright parenleft
parenright asterisk plus comma hyphen period slash zero one two three four five
six seven eight nine colon semicolon less equal greater question at A B C D E F
G H I J K L M N O P Q R S T U V W X Y Z bracketleft backslash bracketright
asciicircum underscore quoteleft a b c d e f g h i j k l m n o p q r s t u v w x
y z braceleft bar braceright asciitilde exclamdown cent sterling fraction yen
florin section currency quotesingle quotedblleft guillemotleft guilsinglleft
guilsinglright fi fl endash dagger daggerdbl periodcentered paragraph bullet
quotesinglbase quotedblbase quotedblright guillemotright ellipsis perthousand
questiondown grave acute circumflex tilde macron breve dotaccent dieresis ring
cedilla hungarumlaut ogonek caron emdash AE ordfeminine Lslash Oslash OE
ordmasculine ae dotlessi lslash oslash oe germandbls onesuperior logicalnot mu
trademark Eth onehalf plusminus Thorn onequarter divide brokenbar degree thorn
threequarters twosuperior registered minus eth multiply threesuperior copyright
Aacute Acircumflex Adieresis Agrave Aring Atilde Ccedilla Eacute Ecircumflex
Edieresis Egrave Iacute Icircumflex Idieresis Igrave Ntilde Oacute Ocircumflex
Odieresis Ograve Otilde Scaron Uacute Ucircumflex Udieresis Ugrave Yacute
Ydieresis Zcaron aacute acircumflex adieresis agrave aring atilde ccedilla eacute
ecircumflex edieresis egrave iacute icircumflex idieresis igrave ntilde oacute
ocircumflex odieresis ograve otilde scaron uacute ucircumflex udieresis ugrave
yacute ydieresis zcaron Euro
""".split()

# PDFDocEncoding beyond ISO Latin-1 (codes 0x18..0x1F and 0x80..0xA0).
PDFDOC_EXTRA = {
    0x18: 0x02D8, 0x19: 0x02C7, 0x1A: 0x02C6, 0x1B: 0x02D9, 0x1C: 0x02DD, 0x1D: 0x02DB,
    0x1E: 0x02DA, 0x1F: 0x02DC, 0x80: 0x2022, 0x81: 0x2020, 0x82: 0x2021, 0x83: 0x2026,
    0x84: 0x2014, 0x85: 0x2013, 0x86: 0x0192, 0x87: 0x2044, 0x88: 0x2039, 0x89: 0x203A,
    0x8A: 0x2212, 0x8B: 0x2030, 0x8C: 0x201E, 0x8D: 0x201C, 0x8E: 0x201D, 0x8F: 0x2018,
    0x90: 0x2019, 0x91: 0x201A, 0x92: 0x2122, 0x93: 0xFB01, 0x94: 0xFB02, 0x95: 0x0141,
    0x96: 0x0152, 0x97: 0x0160, 0x98: 0x0178, 0x99: 0x017D, 0x9A: 0x0131, 0x9B: 0x0142,
    0x9C: 0x0153, 0x9D: 0x0161, 0x9E: 0x017E, 0xA0: 0x20AC,
}

# Adobe's mapping of the Symbol encoding to Unicode: code, glyph name, Unicode.
SYMBOL_UNICODE = """
32 space 0020|33 exclam 0021|34 universal 2200|35 numbersign 0023|36 existential 2203
37 percent 0025|38 ampersand 0026|39 suchthat 220B|40 parenleft 0028|41 parenright 0029
42 asteriskmath 2217|43 plus 002B|44 comma 002C|45 minus 2212|46 period 002E|47 slash 002F
48 zero 0030|49 one 0031|50 two 0032|51 three 0033|52 four 0034|53 five 0035|54 six 0036
55 seven 0037|56 eight 0038|57 nine 0039|58 colon 003A|59 semicolon 003B|60 less 003C
61 equal 003D|62 greater 003E|63 question 003F|64 congruent 2245|65 Alpha 0391|66 Beta 0392
67 Chi 03A7|68 Delta 2206|69 Epsilon 0395|70 Phi 03A6|71 Gamma 0393|72 Eta 0397|73 Iota 0399
74 theta1 03D1|75 Kappa 039A|76 Lambda 039B|77 Mu 039C|78 Nu 039D|79 Omicron 039F|80 Pi 03A0
81 Theta 0398|82 Rho 03A1|83 Sigma 03A3|84 Tau 03A4|85 Upsilon 03A5|86 sigma1 03C2
87 Omega 2126|88 Xi 039E|89 Psi 03A8|90 Zeta 0396|91 bracketleft 005B|92 therefore 2234
93 bracketright 005D|94 perpendicular 22A5|95 underscore 005F|96 radicalex F8E5|97 alpha 03B1
98 beta 03B2|99 chi 03C7|100 delta 03B4|101 epsilon 03B5|102 phi 03C6|103 gamma 03B3
104 eta 03B7|105 iota 03B9|106 phi1 03D5|107 kappa 03BA|108 lambda 03BB|109 mu 03BC|110 nu 03BD
111 omicron 03BF|112 pi 03C0|113 theta 03B8|114 rho 03C1|115 sigma 03C3|116 tau 03C4
117 upsilon 03C5|118 omega1 03D6|119 omega 03C9|120 xi 03BE|121 psi 03C8|122 zeta 03B6
123 braceleft 007B|124 bar 007C|125 braceright 007D|126 similar 223C|160 Euro 20AC
161 Upsilon1 03D2|162 minute 2032|163 lessequal 2264|164 fraction 2044|165 infinity 221E
166 florin 0192|167 club 2663|168 diamond 2666|169 heart 2665|170 spade 2660|171 arrowboth 2194
172 arrowleft 2190|173 arrowup 2191|174 arrowright 2192|175 arrowdown 2193|176 degree 00B0
177 plusminus 00B1|178 second 2033|179 greaterequal 2265|180 multiply 00D7|181 proportional 221D
182 partialdiff 2202|183 bullet 2022|184 divide 00F7|185 notequal 2260|186 equivalence 2261
187 approxequal 2248|188 ellipsis 2026|189 arrowvertex F8E6|190 arrowhorizex F8E7
191 carriagereturn 21B5|192 aleph 2135|193 Ifraktur 2111|194 Rfraktur 211C|195 weierstrass 2118
196 circlemultiply 2297|197 circleplus 2295|198 emptyset 2205|199 intersection 2229|200 union 222A
201 propersuperset 2283|202 reflexsuperset 2287|203 notsubset 2284|204 propersubset 2282
205 reflexsubset 2286|206 element 2208|207 notelement 2209|208 angle 2220|209 gradient 2207
210 registerserif F6DA|211 copyrightserif F6D9|212 trademarkserif F6DB|213 product 220F
214 radical 221A|215 dotmath 22C5|216 logicalnot 00AC|217 logicaland 2227|218 logicalor 2228
219 arrowdblboth 21D4|220 arrowdblleft 21D0|221 arrowdblup 21D1|222 arrowdblright 21D2
223 arrowdbldown 21D3|224 lozenge 25CA|225 angleleft 2329|226 registersans F8E8
227 copyrightsans F8E9|228 trademarksans F8EA|229 summation 2211|230 parenlefttp F8EB
231 parenleftex F8EC|232 parenleftbt F8ED|233 bracketlefttp F8EE|234 bracketleftex F8EF
235 bracketleftbt F8F0|236 bracelefttp F8F1|237 braceleftmid F8F2|238 braceleftbt F8F3
239 braceex F8F4|241 angleright 232A|242 integral 222B|243 integraltp 2320|244 integralex F8F5
245 integralbt 2321|246 parenrighttp F8F6|247 parenrightex F8F7|248 parenrightbt F8F8
249 bracketrighttp F8F9|250 bracketrightex F8FA|251 bracketrightbt F8FB|252 bracerighttp F8FC
253 bracerightmid F8FD|254 bracerightbt F8FE
"""


def read_afm(path):
    """Answers (by name: (code, width), by code: width, notice lines)."""
    by_name, by_code, notice = {}, {}, []
    for line in open(path, encoding="latin-1"):
        if line.startswith(("Comment Copyright", "Notice")):
            notice.append(line.split(" ", 1)[1].strip())
        if not line.startswith("C "):
            continue
        fields = dict(f.strip().split(" ", 1) for f in line.split(";") if f.strip())
        code, width, name = int(fields["C"]), int(fields["WX"]), fields["N"]
        by_name[name] = (code, width)
        if code >= 0:
            by_code[code] = width
    return by_name, by_code, notice


def read_glyph_list(root):
    """The library's glyph-name table: name -> Unicode (first value of the list)."""
    data = zlib.decompress(open(os.path.join(root, "pdflibrary", "resources", "glyphlist.z"), "rb").read())
    pos, names = 58 * 3, {}
    while pos < len(data):
        n = data[pos]
        names[data[pos + 1:pos + 1 + n].decode("ascii")] = int.from_bytes(data[pos + 1 + n:pos + 3 + n], "little")
        pos += 3 + n
    return names


def encode_or_none(codec, u):
    try:
        b = chr(u).encode(codec)
    except UnicodeEncodeError:
        return -1
    return b[0] if len(b) == 1 else -1


def pdfdoc_code(u):
    for code, value in PDFDOC_EXTRA.items():
        if value == u:
            return code
    if 0x20 <= u <= 0x7E or (0xA1 <= u <= 0xFF and u != 0xAD):
        return u
    return -1


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    afm_dir = sys.argv[1] if len(sys.argv) > 1 else DEFAULT_AFM
    glyphs = read_glyph_list(root)

    latin = sorted(LATIN_SET)  # the character set's alphabetical (byte) order
    if len(latin) != 229 or len(set(latin)) != 229:
        sys.exit("the Latin character set must hold 229 distinct glyphs")

    fonts = [read_afm(os.path.join(afm_dir, f + ".afm")) for _, f in LATIN_FONTS]
    std_source = fonts[4][0]  # Nimbus Sans: AdobeStandardEncoding
    notices = []
    rows = []
    for name in latin:
        u = glyphs.get(name)
        if not u:
            sys.exit("no Unicode value for " + name)
        std = std_source[name][0] if name in std_source else -1
        mac = -1 if name == "Euro" else (219 if name == "currency" else encode_or_none("mac_roman", u))
        win = encode_or_none("cp1252", u)
        rows.append((name, std, mac, win, pdfdoc_code(u), u))
    widths = []
    for (pdf_name, afm), (by_name, _, notice) in zip(LATIN_FONTS, fonts):
        missing = [n for n in latin if n not in by_name]
        if missing:
            sys.exit("%s lacks %s" % (afm, " ".join(missing)))
        widths.append([by_name[n][1] for n in latin])
        notices.append((afm, notice))

    symbol_pairs = []
    sym_names, sym_codes, sym_notice = read_afm(os.path.join(afm_dir, SYMBOL_AFM + ".afm"))
    for item in re.split(r"[|\n]", SYMBOL_UNICODE.strip()):
        code, name, u = item.split()
        code, u = int(code), int(u, 16)
        if sym_names.get(name, (None,))[0] != code:
            sys.exit("Symbol glyph %s is not at code %d" % (name, code))
        symbol_pairs.append((code, u))
    if len(symbol_pairs) != 189:
        sys.exit("the Symbol mapping must hold 189 pairs")
    _, ding_codes, ding_notice = read_afm(os.path.join(afm_dir, DINGBATS_AFM + ".afm"))
    notices.append((SYMBOL_AFM, sym_notice))
    notices.append((DINGBATS_AFM, ding_notice))

    def code_widths(by_code):
        return [by_code.get(c, 0) if 32 <= c <= 254 else 0 for c in range(24, 256)]

    # Spot checks against the published metrics.
    checks = [(widths[4][latin.index("A")], 667), (widths[8][latin.index("a")], 444),
              (widths[11][latin.index("mu")], 576), (code_widths(sym_codes)[65 - 24], 722),
              (code_widths(ding_codes)[33 - 24], 974)]
    for got, want in checks:
        if got != want:
            sys.exit("unexpected width %d (expected %d)" % (got, want))

    out = []
    out.append("// Generated by tools/gen-standard-fonts.py; do not edit.")
    out.append("// Built-in tables of the 14 standard fonts: the standard Latin character set")
    out.append("// with its codes under the four simple encodings, the glyph widths of the 12")
    out.append("// Latin fonts, the widths of Symbol and ZapfDingbats by built-in code, and the")
    out.append("// Symbol-to-Unicode pairs.")
    out.append("//")
    out.append("// The widths are the published advance widths of the standard 14 fonts, read")
    out.append("// from the AFM files of the metric-compatible URW base 35 fonts:")
    for afm, notice in notices:
        for line in notice[:1]:
            out.append("//   %s.afm: %s" % (afm, line))
    out.append("// The URW base 35 font files are distributed under the GNU Affero General")
    out.append("// Public License version 3 with this exception: \"As a special exception,")
    out.append("// permission is granted to include these font programs in a Postscript or PDF")
    out.append("// file that consists of a document that contains text to be displayed or")
    out.append("// printed using this font, regardless of the conditions or license applying to")
    out.append("// the document itself.\" Only metric values are taken from them.")
    out.append("")
    out.append('#include "pdflibrary/SorvikPDFLibraryFont.h"')
    out.append("")
    out.append("namespace pdflib {")
    out.append("")
    out.append("// name, StandardEncoding, MacRomanEncoding, WinAnsiEncoding, PDFDocEncoding, Unicode")
    out.append("const std::array<TPDFLatinGlyph, kLatinGlyphCount> LatinCharacterSet = {{")
    for name, std, mac, win, pdf, u in rows:
        out.append('    {"%s", %d, %d, %d, %d, 0x%04X},' % (name, std, mac, win, pdf, u))
    out.append("}};")
    out.append("")
    out.append("// Widths of the Latin character set (in its order) for fonts 1 to 12.")
    out.append("const std::array<std::array<int16_t, kLatinGlyphCount>, 12> LatinGlyphWidths = {{")
    for (pdf_name, _), w in zip(LATIN_FONTS, widths):
        out.append("    // %s" % pdf_name)
        out.append("    {{")
        for i in range(0, len(w), 16):
            out.append("        " + ", ".join(str(x) for x in w[i:i + 16]) + ",")
        out.append("    }},")
    out.append("}};")
    out.append("")
    for cname, by_code in (("SymbolCodeWidths", sym_codes), ("ZapfDingbatsCodeWidths", ding_codes)):
        w = code_widths(by_code)
        out.append("// Widths of codes 24 to 255 (0 outside 32 to 254).")
        out.append("const std::array<int16_t, kSymbolCodeCount> %s = {{" % cname)
        for i in range(0, len(w), 16):
            out.append("    " + ", ".join(str(x) for x in w[i:i + 16]) + ",")
        out.append("}};")
        out.append("")
    out.append("// Symbol code -> Unicode value.")
    out.append("const std::array<TPDFSymbolUnicodePair, kSymbolPairCount> SymbolUnicodePairs = {{")
    for i in range(0, len(symbol_pairs), 8):
        out.append("    " + " ".join("{%d, 0x%04X}," % p for p in symbol_pairs[i:i + 8]))
    out.append("}};")
    out.append("")
    out.append("}  // namespace pdflib")
    path = os.path.join(root, "pdflibrary", "SorvikPDFLibraryFontMetricsData.cpp")
    with open(path, "w", encoding="ascii") as f:
        f.write("\n".join(out) + "\n")
    print("wrote %s: %d Latin glyphs, %d Symbol pairs" % (path, len(rows), len(symbol_pairs)))


if __name__ == "__main__":
    main()
