// The value-tree reader on any text ("Shell.cfg", the device backup file, texts from
// other processes), then the writer and the editing operations on what it read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/psvalue/ps_value_tree.h"

using vq::shell::CPSValueTree;
using vq::shell::PSValue;

namespace {

// Dictionaries hold only values with a key and arrays only values without: the trees
// whose text reads back as the same tree.
bool regular(const PSValue* list, bool dictionary)
{
    for (const PSValue* v = list; v; v = v->next) {
        if (dictionary != (v->key && *v->key))
            return false;
        if ((v->kind == vq::shell::kPSArray || v->kind == vq::shell::kPSDictionary) &&
            !regular(v->value.children, v->kind == vq::shell::kPSDictionary))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The reader takes NUL-terminated text, as the file loaders hand it over.
    std::string input(reinterpret_cast<const char*>(data), size);
    CPSValueTree tree(input.c_str());
    std::string text = tree.ToString();

    if (regular(tree.GetRoot(), true)) {
        const char* pos = text.c_str();
        PSValue* list = CPSValueTree::Parse(pos, vq::shell::kPSDictionaryContext);
        if (*pos != '\0')
            __builtin_trap();  // the writer wrote text the reader stops in
        std::string again;
        CPSValueTree::Write(again, list, 0);
        CPSValueTree::FreeNodes(list);
        if (again != text)
            __builtin_trap();  // the text did not read back as the same tree
    }

    CPSValueTree copy;
    copy.Assign(tree);
    PSValue* shell = copy.GetContainer("Shell", vq::shell::kPSDictionary);
    PSValue* cpsi = copy.GetContainer("CPSI", vq::shell::kPSDictionary, shell);
    copy.SetInt("NumRenderers", 2, cpsi);
    copy.SetString("LogDirectory", "log", shell);
    int32_t value = 0;
    copy.GetInt("LogNameMode", value, shell);
    copy.NewArray("ExcludeFiles", shell);
    copy.AppendNodes(cpsi, tree.GetRoot());
    (void)copy.ToString();
    // Last: the containers found above may be the node removed.
    if (PSValue* first = copy.GetRoot(); first && first->key)
        copy.Remove(first->key);
    return 0;
}
