#include "JsonPointer.h"

#include <optional>

namespace
{
// The tokens of a pointer with "~1" and "~0" undone, in that order, so "~01" stays "~1". Every "/"
// begins a token, an empty one too: "/" names the member "", "/a/" the member "" of "a".
std::optional<juce::StringArray> splitPointer (const juce::String& path)
{
    if (! path.startsWithChar ('/'))
        return std::nullopt;

    juce::StringArray tokens;

    for (int start = 1;;)
    {
        const auto slash = path.indexOfChar (start, '/');
        tokens.add (path.substring (start, slash < 0 ? path.length() : slash));

        if (slash < 0)
            break;

        start = slash + 1;
    }

    for (auto& t : tokens)
        t = t.replace ("~1", "/").replace ("~0", "~");

    return tokens;
}

// A decimal array index as RFC 6901 writes it: "0" or digits without a leading zero.
std::optional<int> arrayIndex (const juce::String& token)
{
    if (token.isEmpty() || token.length() > 9 || ! token.containsOnly ("0123456789"))
        return std::nullopt;

    if (token.length() > 1 && token.startsWithChar ('0'))
        return std::nullopt;

    return token.getIntValue();
}

// JUCE cannot name a member with an empty identifier, so an empty token names nothing.
bool isMemberName (const juce::String& token) { return token.isNotEmpty(); }
} // namespace

juce::var jsonPointerGet (const juce::var& data, const juce::String& path, const juce::var& defaultValue)
{
    if (path.isEmpty())
        return defaultValue;

    const auto tokens = splitPointer (path);

    if (! tokens)
        return {};

    juce::var current = data;

    for (const auto& token : *tokens)
    {
        if (auto* object = current.getDynamicObject())
        {
            if (! isMemberName (token))
                return defaultValue;

            const juce::Identifier name (token);

            if (! object->hasProperty (name))
                return defaultValue;

            current = object->getProperty (name);
        }
        else if (auto* array = current.getArray())
        {
            const auto index = arrayIndex (token);

            if (! index || *index >= array->size())
                return defaultValue;

            current = array->getReference (*index);
        }
        else
        {
            return defaultValue;
        }
    }

    return current;
}

bool jsonPointerSet (juce::var& data, const juce::String& path, const juce::var& value)
{
    if (path.isEmpty())
        return false;

    const auto tokens = splitPointer (path);

    if (! tokens || tokens->isEmpty())
        return false;

    // Walk the existing part first; nothing is created until the whole path is known to be settable.
    juce::var current = data;
    int depth = 0;

    for (; depth < tokens->size() - 1; ++depth)
    {
        const auto& token = (*tokens)[depth];

        if (auto* object = current.getDynamicObject())
        {
            if (! isMemberName (token))
                return false;

            if (! object->hasProperty (token))
                break; // the rest of the path is created

            current = object->getProperty (token);
        }
        else if (auto* array = current.getArray())
        {
            const auto index = arrayIndex (token);

            if (! index || *index >= array->size())
                return false;

            current = array->getReference (*index);
        }
        else
        {
            return false;
        }
    }

    for (int i = depth; i < tokens->size(); ++i)
        if (! isMemberName ((*tokens)[i]) && current.getDynamicObject() != nullptr)
            return false;

    // The last existing container must take the next token.
    if (depth == tokens->size() - 1)
    {
        const auto& last = tokens->getReference (depth);

        if (auto* object = current.getDynamicObject())
        {
            object->setProperty (last, value);
            return true;
        }

        if (auto* array = current.getArray())
        {
            if (last == "-")
            {
                array->add (value);
                return true;
            }

            const auto index = arrayIndex (last);

            if (! index || *index > array->size())
                return false;

            if (*index == array->size())
                array->add (value);
            else
                array->set (*index, value);

            return true;
        }

        return false;
    }

    // current is an object lacking tokens[depth]: build the missing chain, then hang it in.
    auto* object = current.getDynamicObject();
    jassert (object != nullptr);

    juce::var chain = value;

    for (int i = tokens->size() - 1; i > depth; --i)
    {
        auto* link = new juce::DynamicObject();
        link->setProperty (tokens->getReference (i), chain);
        chain = juce::var (link);
    }

    object->setProperty (tokens->getReference (depth), chain);
    return true;
}
