"""A small folder tree with accented and HTML-special names, and the reports
that Orvessa must write for it.

The reports follow the file system's own listing order, as the program does;
the expected texts take that order from os.listdir.
"""
import os

# Programs run with this time zone (three hours behind UTC, no daylight
# saving), so the dates below are local times, not UTC.
TIME_ZONE = "BRT3"

# relative path: (size in bytes, modification time)
FILES = {
    "café.txt": (1536, 1700000000),
    "R&D <v2>.doc": (100, 1600000000.75),
    'Ações & <Cia>/relatório "final".txt': (2560, 1710000000),
    "Música 'ao vivo'/ñandú.mp3": (5, 1720000000),
}
# The two subfolders of the root begin with different letters, so a folder
# chooser has nothing to complete once "raiz/" is typed.
FOLDERS = ["Ações & <Cia>", "Ações & <Cia>/&lt;já&gt;", "Música 'ao vivo'"]


def make_tree(base):
    """Builds the tree in base/raiz and returns its path."""
    root = os.path.join(base, "raiz")
    os.mkdir(root)
    for folder in FOLDERS:
        os.mkdir(os.path.join(root, folder))
    for name, (size, mtime) in FILES.items():
        path = os.path.join(root, name)
        with open(path, "wb") as f:
            f.write(b"x" * size)
        os.utime(path, (mtime, mtime))
    return root


def in_listing_order(folder, items):
    """`items` (name: value) in the order the file system lists the names."""
    order = os.listdir(folder)
    return [items[name] for name in sorted(items, key=order.index)]


def text_report_all_options(root):
    """The text report with all six options ticked."""
    ações = root + "/Ações & <Cia>"
    já = ações + "/&lt;já&gt;"
    música = root + "/Música 'ao vivo'"
    root_files = in_listing_order(root, {
        "café.txt": "café.txt (1.50 KB) (1536 bytes) - Data de modificação: 14/11/2023 19:13:20\n",
        "R&D <v2>.doc": "R&D <v2>.doc (100.00 bytes) (100 bytes) - Data de modificação: 13/09/2020 09:26:40\n",
    })
    blocks = {
        "Ações & <Cia>": (
            "Local: " + ações + "\n"
            "\nPastas:\n"
            "&lt;já&gt;\n"
            "\nArquivos:\n"
            'relatório "final".txt (2.50 KB) (2560 bytes) - Data de modificação: 09/03/2024 13:00:00\n'
            "\nTotal de pastas: 1\nTotal de arquivos: 1\nVolume total no diretório: 2.50 KB\n\n"
            "Local: " + já + "\n"
            "\nTotal de pastas: 0\nTotal de arquivos: 0\nVolume total no diretório: 0.00 bytes\n\n"),
        "Música 'ao vivo'": (
            "Local: " + música + "\n"
            "\nArquivos:\n"
            "ñandú.mp3 (5.00 bytes) (5 bytes) - Data de modificação: 03/07/2024 06:46:40\n"
            "\nTotal de pastas: 0\nTotal de arquivos: 1\nVolume total no diretório: 5.00 bytes\n\n"),
    }
    subfolder_names = {name: name + "\n" for name in blocks}
    return ("Local: " + root + "\n"
            "\nPastas:\n" + "".join(in_listing_order(root, subfolder_names)) +
            "\nArquivos:\n" + "".join(root_files) +
            "\nTotal de pastas: 2\nTotal de arquivos: 2\nVolume total no diretório: 1.60 KB\n\n" +
            "".join(in_listing_order(root, blocks)))


# The options of the HTML report: folders, files, every folder, short size.
def html_report_short_sizes(root):
    """The HTML report with "Listar pastas", "Listar arquivos", "Percorrer
    todas as pastas" and "Incluir tamanho abreviado" ticked. `root` holds none
    of & < >, so it is written as it stands."""
    ações = root + "/Ações &amp; &lt;Cia&gt;"
    root_files = in_listing_order(root, {
        "café.txt": "café.txt (1.50 KB)<br>\n",
        "R&D <v2>.doc": "R&amp;D &lt;v2&gt;.doc (100.00 bytes)<br>\n",
    })
    blocks = {
        "Ações & <Cia>": (
            "<H1>Local: " + ações + "</H1>\n"
            "<br><H2>Pastas:</H2><br>\n"
            "&amp;lt;já&amp;gt;<br>\n"
            "<br><H2>Arquivos:</H2><br>\n"
            'relatório "final".txt (2.50 KB)<br>\n'
            "<br><br>Total de pastas: 1<br>\nTotal de arquivos: 1<br>\nVolume total no diretório: 2.50 KB<br>\n<br>\n"
            "<H2>Local: " + ações + "/&amp;lt;já&amp;gt;</H2>\n"
            "<br><br>Total de pastas: 0<br>\nTotal de arquivos: 0<br>\nVolume total no diretório: 0.00 bytes<br>\n<br>\n"),
        "Música 'ao vivo'": (
            "<H1>Local: " + root + "/Música 'ao vivo'</H1>\n"
            "<br><H2>Arquivos:</H2><br>\n"
            "ñandú.mp3 (5.00 bytes)<br>\n"
            "<br><br>Total de pastas: 0<br>\nTotal de arquivos: 1<br>\nVolume total no diretório: 5.00 bytes<br>\n<br>\n"),
    }
    subfolder_lines = {"Ações & <Cia>": "Ações &amp; &lt;Cia&gt;<br>\n", "Música 'ao vivo'": "Música 'ao vivo'<br>\n"}
    return ("<H0>Local: " + root + "</H0>\n"
            "<br><H1>Pastas:</H1><br>\n" + "".join(in_listing_order(root, subfolder_lines)) +
            "<br><H1>Arquivos:</H1><br>\n" + "".join(root_files) +
            "<br><br>Total de pastas: 2<br>\nTotal de arquivos: 2<br>\nVolume total no diretório: 1.60 KB<br>\n<br>\n" +
            "".join(in_listing_order(root, blocks)))


def read_text(path):
    with open(path, "rb") as f:
        data = f.read()
    return data.decode("utf-8")  # the report is UTF-8; anything else fails here
