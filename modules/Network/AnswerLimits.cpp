#include "AnswerLimits.h"

#include "CurlInputStream.h"

namespace Tavro
{
juce::String answerLimits::tooLongText (juce::int64 cap)
{
    return "Answer too large (more than " + juce::String (cap / mebibyte) + " MB)";
}

juce::String answerLimits::headersTooLongText()
{
    return "Answer headers too large (more than " + juce::String (headers / 1024) + " KB)";
}

juce::String answerLimits::headersRefusedText()
{
    return headersRefusedText ("too large or malformed");
}

juce::String answerLimits::headersRefusedText (const juce::String& why)
{
    return "Answer headers refused (" + why + ")";
}

bool readBodyWithin (CurlInputStream& stream, juce::MemoryBlock& dest)
{
    const auto cap = stream.getAnswerCap();

    // A length is named only for an unencoded body; a longer one is not waited for.
    if (stream.getTotalLength() > cap)
    {
        stream.cancel();
        return false;
    }

    juce::MemoryBlock body;
    juce::MemoryOutputStream out (body, false);
    juce::HeapBlock<char> buffer (65536);
    juce::int64 received = 0;

    for (;;)
    {
        // One byte more than the cap shows that the answer goes past it.
        const auto wanted = (int) juce::jmin ((juce::int64) 65536, cap + 1 - received);
        const auto n = stream.read (buffer.get(), wanted);

        if (n <= 0)
        {
            // The stream itself ends an answer that decodes past the cap.
            if (stream.wentPastCap())
                return false;
            break;
        }

        received += n;

        if (received > cap)
        {
            stream.cancel();
            return false;
        }

        out.write (buffer.get(), (size_t) n);
    }

    out.flush();
    dest.append (body.getData(), body.getSize());
    return true;
}
} // namespace Tavro
