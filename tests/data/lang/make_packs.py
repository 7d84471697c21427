#!/usr/bin/env python3
"""Writes record files and language packs with Python's struct module, apart
from the program's own writer, for the record-file and language-pack tests.

usage: make_packs.py OUTDIR

OUTDIR/plain.rec        signature "ABC", records (5, "xy"), (7, int 42), (9, bytes 00 01 02)
OUTDIR/rev<N>.SPK       a French pack (LANGID 040C) of revision N = 0..4 for the
                        test window Frm_Main (see language pack tests)
OUTDIR/rev5.SPK         a pack of an unknown revision
OUTDIR/ru.SPK           a Russian pack (charset 204, texts in code page 1251)
OUTDIR/main_fr.SPK      a French pack (revision 4) for the program's main window, its
                        text table and its chapter dialog
"""
import struct
import sys
from pathlib import Path

SIGNATURE = b"ARV LANGUAGE FILE"


def record(tag, payload):
    if isinstance(payload, int):
        payload = struct.pack("<i", payload)
    elif isinstance(payload, str):
        payload = payload.encode("cp1252")
    length = len(payload) + 8
    return struct.pack("<ii", length, tag) + payload + struct.pack("<i", length + 4)


def container(signature, records):
    return signature + struct.pack("<i", len(records)) + b"".join(records)


def header(revision, langid, titles, font="Verdana", charset=0, min_size=10):
    first = struct.pack("<H", langid) if revision == 0 else (revision << 16) | langid
    recs = [record(0, first)]
    recs += [record(i + 1, t) for i, t in enumerate(titles)]
    recs.append(record(5, b""))
    if revision >= 1:
        recs.append(record(512, (5 << 24) | (1 << 16) | (2 << 10) | 3))
        if revision >= 2:
            recs += [record(516, 0), record(517, ""), record(518, "")]
        recs += [record(513, "ime"), record(514, font), record(515, charset)]
        if revision == 4:
            recs.append(record(516, min_size))
    return recs


def group(revision, path, text=None, hint=None, lines=None, kinds=3, translated=True):
    t = 32 if translated else 0
    recs = [record(528 + kinds, path)]
    if revision >= 3:
        recs.append(record(768, 0))
    recs.append(record(1 + t, text) if text is not None else record(0, b""))
    recs.append(record(2 + 16 + t, hint) if hint is not None else record(0, b""))
    recs.append(record(3 + t, "\r\n".join(lines) + "\r\n") if lines is not None else record(0, b""))
    return recs


def french(revision):
    titles = ["Fran\u00e7ais", "Note", "France", "line one\r\nline two"]
    recs = header(revision, 0x040C, titles)
    if revision == 0:
        recs += [record(6, "Frm_Main.Btn_Ok"), record(0, "D'accord"), record(0, "Fermer")]
        recs += [record(12, "Frm_Main.Ts_Texts"), record(0, "Un\r\nDeux\r\nTrois\r\n")]
        recs += [record(13, "Frm_Main.Mi_Unknown"), record(0, "x"), record(0, "y")]
        recs += [record(11, "Frm_Main.Cb_List"), record(0, ""), record(0, ""),
                 record(0, "A\r\nB\r\n")]
    else:
        recs += group(revision, "Frm_Main.Btn_Ok", text="D'accord", hint="Fermer")
        recs += group(revision, "Frm_Main.Nowhere", text="lost", hint="lost", lines=["lost"])
        recs += group(revision, "frm_main.ts_texts", lines=["Un", "Deux", "Trois"], kinds=1)
        recs += group(revision, "Frm_Main.Cb_List", lines=["A", "B"], kinds=1)
        recs += group(revision, "Frm_Main.Lb_Untranslated", text="pas marqu\u00e9",
                      translated=False)
        recs += group(revision, "Frm_Main", text="Fen\u00eatre")
    return container(SIGNATURE, recs)


def russian():
    recs = header(4, 0x0419, ["Russian", "", "Russia", ""], font="", charset=204)
    hello = "\u041f\u0440\u0438\u0432\u0435\u0442".encode("cp1251")
    recs += [record(528 + 1, b"Frm_Main.Btn_Ok"), record(768, 1), record(33, hello),
             record(0, b""), record(0, b"")]
    return container(SIGNATURE, recs)


def main_window_french():
    recs = header(4, 0x040C, ["Fran\u00e7ais", "Fen\u00eatres", "France", ""])
    recs += group(4, "Frm_ReelforgeMain.BtAddSegment", text="Ajouter", hint="Ajoute une vid\u00e9o")
    recs += group(4, "Frm_ReelforgeMain.Dkp_Log", text="Journal")
    recs += group(4, "Frm_ReelforgeMain.ActAbout", text="\u00c0 propos...")
    # The first line of the main window's text table only: the others stay English.
    recs += group(4, "Frm_ReelforgeMain.Ts_Texts", lines=["Menu - \u00ab %s \u00bb"], kinds=1)
    recs += group(4, "Frm_AddChapter", text="\u00c9dition du chapitre")
    recs += group(4, "Frm_AddChapter.Btn_Cancel", text="Annuler")
    return container(SIGNATURE, recs)


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    (out / "plain.rec").write_bytes(
        container(b"ABC", [record(5, "xy"), record(7, 42), record(9, b"\x00\x01\x02")]))
    for revision in range(5):
        (out / f"rev{revision}.SPK").write_bytes(french(revision))
    unknown = [record(0, (5 << 16) | 0x040C)] + header(4, 0x040C, ["x"] * 4)[1:]
    (out / "rev5.SPK").write_bytes(container(SIGNATURE, unknown))
    (out / "ru.SPK").write_bytes(russian())
    (out / "main_fr.SPK").write_bytes(main_window_french())


if __name__ == "__main__":
    main()
