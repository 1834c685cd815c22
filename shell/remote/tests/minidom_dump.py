# Prints the tree below the document element of an XML file as Python's minidom reads it:
# one line per element (E), attribute (A, sorted by name), text (T, adjacent texts joined),
# comment (C) and processing instruction (P), with CR, LF, tab and backslash escaped.
import sys
from xml.dom import minidom


def esc(s):
    return s.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t")


def walk(node, out):
    if node.nodeType == node.ELEMENT_NODE:
        out.append("E " + node.tagName)
        for name in sorted(node.attributes.keys()):
            out.append("A " + name + "=" + esc(node.getAttribute(name)))
        for child in node.childNodes:
            walk(child, out)
        out.append("/E")
    elif node.nodeType in (node.TEXT_NODE, node.CDATA_SECTION_NODE):
        if out and out[-1].startswith("T "):
            out[-1] += esc(node.data)
        else:
            out.append("T " + esc(node.data))
    elif node.nodeType == node.COMMENT_NODE:
        out.append("C " + esc(node.data))
    elif node.nodeType == node.PROCESSING_INSTRUCTION_NODE:
        out.append("P " + node.target + " " + esc(node.data))


lines = []
walk(minidom.parse(sys.argv[1]).documentElement, lines)
sys.stdout.buffer.write(("\n".join(lines) + "\n").encode("utf-8"))
