// Helpers shared by the value-tree tests: a compact dump of a node list, and random
// trees of every kind for round trips.
#pragma once

#include <cfloat>
#include <cstdio>
#include <random>
#include <set>
#include <string>

#include "shell/psvalue/ps_value_tree.h"

namespace vq::shell::test {

// Three decimals match what the tree's writer prints, so a tree and the tree reread from its text
// dump alike. The longest finite result, -FLT_MAX, takes a sign, 39 digits, a point and three
// decimals, 44 characters, which fits the buffer.
inline std::string Real3(float value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(value));
    return buffer;
}

// key:value ..., with i5, r1.500, b1, "text", p(1.000,2.000), [..], <<..>>, null.
inline std::string Dump(const PSValue* list)
{
    std::string out;
    for (const PSValue* v = list; v; v = v->next) {
        if (!out.empty())
            out += ' ';
        if (v->key)
            out += std::string(v->key) + ':';
        switch (v->kind) {
        case kPSBoolean:
            out += "b" + std::to_string(v->value.boolean);
            break;
        case kPSInteger:
            out += "i" + std::to_string(v->value.integer);
            break;
        case kPSReal:
            out += "r" + Real3(v->value.real);
            break;
        case kPSString:
            out += '"' + std::string(v->value.string) + '"';
            break;
        case kPSPair:
            out += "p(" + Real3(v->value.real) + "," + Real3(v->second) + ")";
            break;
        case kPSArray:
            out += "[" + Dump(v->value.children) + "]";
            break;
        case kPSDictionary:
            out += "<<" + Dump(v->value.children) + ">>";
            break;
        case kPSNull:
            out += "null";
            break;
        default:
            out += "?";
        }
    }
    return out;
}

// The dump is a string of its own, built before the tree goes out of scope, so the result holds no
// pointer into the tree's nodes.
inline std::string DumpText(const char* text)
{
    CPSValueTree tree(text);
    return Dump(tree.GetRoot());
}

// Random trees whose text reads back as the same tree: keys are unique in their
// dictionary and not empty, and no array holds exactly two numbers (that would read
// back as a pair).
class TreeGenerator {
public:
    explicit TreeGenerator(unsigned seed) : rng_(seed) {}

    // Adds random values under parent and recurses through Add for containers. A null parent
    // stands for the root list, which is keyed like a dictionary.
    void Fill(CPSValueTree& tree, PSValue* parent, int depth)
    {
        bool array = parent && parent->kind == kPSArray;
        int count = Pick(0, depth == 0 ? 8 : 5);
        std::set<std::string> keys;
        for (int i = 0; i < count; ++i) {
            std::string key;
            if (!array) {
                // Draws again until the key is new in this list: a setter would overwrite the
                // earlier value of a repeated key, and a PostScript dictionary keeps one value per
                // key.
                do
                    key = Key();
                while (!keys.insert(key).second);
            }
            Add(tree, parent, array ? nullptr : key.c_str(), depth);
        }
        // Each Add call appended one element, so two numeric ones such as [ 1 null ] would read
        // back as a pair. A string at position 2 makes three elements. Nulls count as numbers
        // here, booleans do not.
        if (array && count == 2) {
            bool numeric = true;
            for (const PSValue* v = parent->value.children; v; v = v->next)
                numeric = numeric && (v->kind == kPSInteger || v->kind == kPSReal || v->kind == kPSNull);
            if (numeric)
                tree.SetString(nullptr, "third", parent, 2);
        }
    }

    std::string Bytes(int max_length)
    {
        std::string s;
        int n = Pick(0, max_length);
        // Starts at 1 because the bytes are handed on as a C string, which a 0 byte would cut
        // short.
        for (int i = 0; i < n; ++i)
            s += static_cast<char>(Pick(1, 255));
        return s;
    }

private:
    // Both ends can come up, hence the size() - 1 in Key and the default branch for 5 in Real.
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    // Plain keys, keys that must be written in parentheses, and bytes above 127. No
    // carriage return: a PostScript reader turns one inside a string into a line feed.
    std::string Key()
    {
        static const std::string kAlphabet =
            "abcXYZ019_-.+:\\ ()<>[]{}/%\t\n\f\b\xC3\xA9\xFF";
        std::string key;
        int n = Pick(1, 8);
        for (int i = 0; i < n; ++i)
            key += kAlphabet[static_cast<size_t>(Pick(0, static_cast<int>(kAlphabet.size()) - 1))];
        return key;
    }

    float Real()
    {
        switch (Pick(0, 5)) {
        case 0:
            return static_cast<float>(Pick(-100000, 100000)) / 1000.0f;
        case 1:
            return std::uniform_real_distribution<float>(-1e7f, 1e7f)(rng_);
        case 2:
            return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng_);
        case 3:
            return Pick(0, 1) ? FLT_MAX : -FLT_MAX;
        case 4:
            return 0.0f;
        default:
            // The bounds stay well below FLT_MAX because the distribution requires that high minus
            // low still fits a float; the extremes come from case 3.
            return std::uniform_real_distribution<float>(-1e30f, 1e30f)(rng_);
        }
    }

    void Add(CPSValueTree& tree, PSValue* parent, const char* key, int depth)
    {
        // From depth 3 on only kinds 0 to 5 are drawn, which have no children, so the recursion
        // ends with at most three containers inside one another.
        int kind = Pick(0, depth >= 3 ? 5 : 7);
        switch (kind) {
        case 0:
            tree.SetBool(key, Pick(0, 1), parent, Index(parent));
            break;
        case 1: {
            int32_t values[] = {0, -1, 7, INT32_MAX, INT32_MIN, Pick(-1000000, 1000000)};
            tree.SetInt(key, values[Pick(0, 5)], parent, Index(parent));
            break;
        }
        case 2:
            tree.SetReal(key, Real(), parent, Index(parent));
            break;
        case 3:
            tree.SetString(key, Bytes(24).c_str(), parent, Index(parent));
            break;
        case 4: {
            // A pair is filled in directly: its first number lives in value.real, the second in
            // second.
            PSValue* pair = tree.AddValue(key, parent, kPSPair);
            pair->value.real = Real();
            pair->second = Real();
            break;
        }
        case 5:
            tree.AddValue(key, parent, kPSNull);
            break;
        case 6:
            Fill(tree, tree.AddValue(key, parent, kPSArray), depth + 1);
            break;
        default:
            Fill(tree, tree.AddValue(key, parent, kPSDictionary), depth + 1);
            break;
        }
    }

    // Array elements are appended by position; dictionary values by their key.
    static int Index(PSValue* parent)
    {
        if (!parent || parent->kind != kPSArray)
            return -1;
        // The element count is the index just past the end, where a setter appends: with two
        // elements present the result is 2.
        int n = 0;
        for (const PSValue* v = parent->value.children; v; v = v->next)
            ++n;
        return n;
    }

    std::mt19937 rng_;
};

}  // namespace vq::shell::test
