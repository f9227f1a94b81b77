"""The file and image services driven from the page in the real window: a
text written, read back and listed, bytes read as a Uint8Array, the shell's
own files refused, and a picture made from PNG bytes."""

import os
import struct
import zlib

from harness import Control, DesktopTestCase, control_bundle_files, install


def png(width, height, rgba):
    """A PNG of 8-bit RGBA pixels, row after row."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))


class FilesAndImages(DesktopTestCase):
    def test_page_writes_reads_lists_and_makes_an_image(self):
        self.desktop.start_app(install(os.path.join(self.desktop.root, "prefix"), control_bundle_files()))
        control = Control()
        control.wait_ready()
        data = self.desktop.data_dir()
        text = "Ward 7 \u2713\nsecond line\n"

        def invoke(name, args):
            return control.invoke("plugin:" + name, args)

        self.assertEqual(invoke("fs|mkdir", {"path": "notes", "baseDir": "appData"}), {"ok": True, "value": None})
        self.assertEqual(invoke("fs|write_text_file", {"path": "notes/today.txt", "baseDir": "appData", "data": text}),
                         {"ok": True, "value": None})
        with open(os.path.join(data, "notes", "today.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), text)
        self.assertEqual(invoke("fs|read_text_file", {"path": "notes/today.txt", "baseDir": "appData"}),
                         {"ok": True, "value": text})
        self.assertEqual(invoke("fs|read_dir", {"path": "notes", "baseDir": "appData"})["value"],
                         [{"name": "today.txt", "isDirectory": False, "isFile": True, "isSymlink": False}])
        # The data folder as the page sees it: the shell's own files are not listed.
        top = [e["name"] for e in invoke("fs|read_dir", {"path": "", "baseDir": "appData"})["value"]]
        self.assertIn("notes", top)
        self.assertTrue(os.path.isdir(os.path.join(data, "standalone")))
        for kept in ("standalone", "logs", "config.json", "keystore.json"):
            self.assertNotIn(kept, top)

        read = control.run("""
          const b = await window.__ZANFER__.invoke("plugin:fs|read_file",
                                                   { path: "notes/today.txt", baseDir: "appData" });
          return { isBytes: b instanceof Uint8Array, text: new TextDecoder().decode(b) };""")
        self.assertEqual(read, {"ok": True, "value": {"isBytes": True, "text": text}})

        refused = invoke("fs|read_text_file", {"path": "standalone/server.js", "baseDir": "appData"})
        self.assertEqual(refused, {"ok": False,
                                   "error": 'the path "standalone/server.js" is kept by the shell and cannot be used'})
        self.assertEqual(invoke("fs|exists", {"path": "../com.zanfer.hmis/config.json", "baseDir": "appData"}),
                         {"ok": False, "error": 'the path "../com.zanfer.hmis/config.json" goes up with "..", '
                                                'which is not allowed'})

        pixels = [255, 0, 0, 255, 0, 0, 255, 128, 0, 255, 0, 255]
        made = control.run("""
          const api = window.__ZANFER__;
          const rid = await api.invoke("plugin:image|from_bytes", new Uint8Array(%s));
          const size = await api.invoke("plugin:image|size", { rid });
          const rgba = await api.invoke("plugin:image|rgba", { rid });
          await api.invoke("plugin:resources|close", { rid });
          let after = null;
          try { await api.invoke("plugin:image|size", { rid }); } catch (e) { after = e; }
          return { size, rgba: Array.from(rgba), isBytes: rgba instanceof Uint8Array, after: after.replace(rid, "N") };
        """ % list(png(3, 1, pixels)))
        self.assertEqual(made, {"ok": True, "value": {"size": {"width": 3, "height": 1}, "rgba": pixels,
                                                      "isBytes": True, "after": "there is no resource N"}})
