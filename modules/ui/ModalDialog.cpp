/*
 * Builds a question or message panel on top of Modal. setContent stores the trimmed texts. show
 * takes the parent's look-and-feel and lays the panel out before Modal::show puts it up. layout
 * rebuilds the children, the message's text layout and the panel size from the parent's size.
 * resized places the message block and the extras, paint draws the background, the message and the
 * footer, and keyPressed turns Return and Escape into button clicks. Extra components are held as
 * (component, owned) pairs, and the panel deletes only those it owns.
 */
#include <ui/ModalDialog.h>

#include <ui/LookAndFeel.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Tavro
{
void ModalDialog::DialogButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Draws nothing unless the look-and-feel implements the kit's modal drawing interface.
    if (auto* lf = dynamic_cast<Modal::LookAndFeelMethods*> (&getLookAndFeel()))
        lf->drawModalButton (g, *this, highlighted, down, iconName);
}

//==============================================================================
ModalDialog::ModalDialog()
{
    for (int i = 0; i < maxButtons; ++i)
    {
        // Each button captures its own index. The dialogButtonClicked hook runs before onResult,
        // so a subclass sees the press before the result callback does.
        dialogButtons[(size_t) i].onClick = [this, i]
        {
            dialogButtonClicked (i);

            // A copy, so the callback may replace or clear onResult, or show the dialog again.
            if (auto callback = onResult)
                callback (i);
        };
    }

    // Only the first button carries the row height. setButtonHeight keeps it in step with
    // buttonHeight.
    dialogButtons[0].setSize (0, buttonHeight);
}

ModalDialog::ModalDialog (const juce::String& titleText, const juce::String& messageText, const juce::StringArray& texts)
    : ModalDialog()
{
    setContent (titleText, messageText, texts, nullptr);
}

ModalDialog::~ModalDialog()
{
    // The look-and-feel is released before the owned extras are deleted. Borrowed extras are left
    // to their owner.
    setLookAndFeel (nullptr);

    for (auto& [component, owned] : extraComponents)
        if (owned)
            delete component;

    extraComponents.clear();
}

void ModalDialog::setContent (const juce::String& titleText, const juce::String& messageText,
                              const juce::StringArray& texts, std::function<void (int)> callback)
{
    title = titleText.trim();
    message = messageText.trim();

    // Only four buttons exist; texts beyond the fourth are ignored.
    buttonTexts.clear();
    // Button texts are trimmed like the title and the message.
    for (int i = 0; i < juce::jmin (texts.size(), maxButtons); ++i)
        buttonTexts.add (texts[i].trim());

    onResult = std::move (callback);
    // The accessible title carries both texts, so reading the title also reads the question.
    setTitle (title + " " + message);
}

void ModalDialog::show (juce::Component& parentToShowOver, std::function<void (int)> callback)
{
    // The callback is captured by value. The dialog hides before the caller hears which index was
    // pressed.
    onResult = [this, callback] (int index)
    {
        hide();
        // Cleared before the callback runs, so a callback that shows the dialog again with a callback
        // of its own keeps it.
        onResult = nullptr;

        if (callback)
            callback (index);
    };

    show (parentToShowOver);
}

void ModalDialog::show (juce::Component& parentToShowOver)
{
    // parent and the look-and-feel must be set before layout: without parent, layout returns
    // early, and fonts and button widths are measured through the look-and-feel. Modal::show runs
    // only after the size is set.
    setName (title);
    setDescription (message);
    parent = &parentToShowOver;
    setLookAndFeel (&parentToShowOver.getLookAndFeel());
    layout();
    Modal::show (parentToShowOver);
    // This runs after Modal::show because focus can only go to a showing component. When no extra
    // takes it, focus stays where Modal::show put it.
    giveFocusToFirstExtra();
}

void ModalDialog::hide()
{
    Modal::hide();
    // show sets the look-and-feel again, so a hidden dialog holds no reference to the parent's.
    setLookAndFeel (nullptr);
}

void ModalDialog::giveFocusToFirstExtra()
{
    // Extras are tried in the order they were added. The first enabled one that wants focus gets
    // it.
    for (auto& entry : extraComponents)
    {
        auto* c = entry.first;
        if (c->getWantsKeyboardFocus() && c->isEnabled())
        {
            c->grabKeyboardFocus();
            return;
        }
    }
}

juce::Font ModalDialog::getPopupFont (float height)
{
    return getLookAndFeel().getPopupMenuFont().withHeight (height);
}

juce::StringArray ModalDialog::splitMessage (const juce::String& text)
{
    // Each "*" ends a run, and quoted text is kept whole. For example, "Delete *a.txt* now" gives
    // "Delete ", "a.txt" and " now": index 1 is highlighted.
    return juce::StringArray::fromTokens (text, "*", "\"");
}

juce::String ModalDialog::breakLongWords (const juce::String& text, const juce::Font& font, float width)
{
    // Linear in the text, whatever its words: a service's text can be one word of many kilobytes, and
    // text grown a character at a time, or measured again from each line's start to the word's end,
    // would take seconds.
    juce::MemoryOutputStream out;
    std::vector<juce::juce_wchar> word;

    // Builds the text between two indices of the current word. An empty range gives an empty
    // string.
    const auto piece = [&word] (size_t start, size_t end)
    {
        if (start == end)
            return juce::String();

        return juce::String (juce::CharPointer_UTF32 (word.data() + start), juce::CharPointer_UTF32 (word.data() + end));
    };

    const auto fitsIn = [&] (size_t start, size_t end) { return font.getStringWidthFloat (piece (start, end)) <= width; };

    // The layout wraps only at spaces: a longer word would run past the text's column.
    const auto flushWord = [&]
    {
        size_t start = 0;

        // A single remaining character is written as it is, even when it does not fit alone.
        while (word.size() - start > 1)
        {
            // The longest start of the rest that fits, one character at least: doubled until it no longer
            // fits, then halved; a rest that fits whole ends the word.
            size_t good = 1, bad = 0;

            for (size_t probe = 2;; probe *= 2)
            {
                // The probe is capped at what is left of the word. Example: with 10 px characters,
                // width 35 and a 10-character word, 2 fits, 4 does not (40 px), and halving
                // settles on 3.
                probe = std::min (probe, word.size() - start);

                if (! fitsIn (start, start + probe))
                {
                    bad = probe;
                    break;
                }

                good = probe;

                if (probe == word.size() - start)
                    break;
            }

            // Nothing failed to fit, so the whole rest fits on one line and is written after the
            // loop.
            if (bad == 0)
                break;

            while (bad - good > 1)
            {
                const auto middle = good + (bad - good) / 2;
                (fitsIn (start, start + middle) ? good : bad) = middle;
            }

            // After the last "/" that fits, past the first character.
            auto cut = good;

            // The loop stops at i == 2, so a "/" in the first place is never used. The cut is
            // therefore at least one character, and start always advances.
            for (auto i = good; i > 1; --i)
            {
                if (word[start + i - 1] == '/')
                {
                    cut = i;
                    break;
                }
            }

            out << piece (start, start + cut) << "\n";
            start += cut;
        }

        out << piece (start, word.size());
        word.clear();
    };

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        // Whitespace ends a word and is copied through unchanged. Only the "\n" breaks inside long
        // words are added.
        if (juce::CharacterFunctions::isWhitespace (c))
        {
            flushWord();
            out << juce::String::charToString (c);
        }
        else
        {
            word.push_back (c);
        }
    }

    // Flushes the word that runs up to the end of the text, if any.
    flushWord();
    return out.toUTF8();
}

juce::AttributedString ModalDialog::buildMessage (const juce::String& text, const juce::Font& font)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::left);
    s.setWordWrap (juce::AttributedString::byWord);
    s.setReadingDirection (juce::AttributedString::natural);
    s.setLineSpacing (0.0f);

    const auto tokens = splitMessage (text);
    // Even tokens are plain and odd tokens are highlighted, so the colours alternate with each
    // "*".
    for (int k = 0; k < tokens.size(); ++k)
        s.append (tokens[k], font, juce::Colour ((k % 2) == 0 ? messageColour : highlightColour));

    return s;
}

void ModalDialog::layout()
{
    // The hook runs before the parent check, so it can change the content even before the dialog
    // is first shown.
    if (onLayout)
        onLayout();

    // The parent's size bounds the message.
    if (parent == nullptr)
        return;

    const int rowHeight = getRowHeight();

    // Children are rebuilt from scratch so that buttons matches buttonTexts. Extras go back first,
    // then one button per text, each enabled again.
    buttons.clear();
    removeAllChildren();
    for (auto& entry : extraComponents)
        addAndMakeVisible (entry.first);

    for (int i = 0; i < juce::jmin (buttonTexts.size(), maxButtons); ++i)
    {
        auto& b = dialogButtons[(size_t) i];
        b.setButtonText (buttonTexts[i]);
        b.setEnabled (true);
        addAndMakeVisible (b);
        buttons.push_back (&b);
    }

    // A dialog shown again at the same size is not laid out again: the mark follows the content here.
    markDefaultButton();

    setName (title);

    if (message.isNotEmpty())
    {
        // Example: for a parent of 1000 × 700 with borders of 60 at the sides and 60 at the
        // bottom, and a 29 px row, the message may be 1000 − 240 = 760 wide and 700 − (29 + 240) −
        // 40 = 391 high.
        const auto maxWidth = juce::jmax (0, parent->getWidth() - 2 * borders.getLeftAndRight());
        const auto maxHeight = juce::jmax (0, parent->getHeight() - (rowHeight + 4 * borders.getBottom()) - 40);
        const auto font = getPopupFont (28.0f);
        // Long words are broken at the same width the layout wraps to, so no word runs past the
        // column.
        messageLayout.createLayout (buildMessage (breakLongWords (message, font, (float) maxWidth), font), (float) maxWidth,
                                    (float) maxHeight);
    }
    else
    {
        messageLayout = juce::TextLayout();
    }

    int extrasHeight = 0, extrasWidth = 0;
    for (auto& entry : extraComponents)
    {
        extrasHeight += entry.first->getHeight();
        extrasWidth = juce::jmax (extrasWidth, entry.first->getWidth());
    }

    // The title is measured at 35 px and the message at 28 px.
    const auto titleWidth = getPopupFont (35.0f).getStringWidthFloat (title);
    const int messageWidth = message.isNotEmpty() ? (int) messageLayout.getWidth() : 0;
    const int messageHeight = message.isNotEmpty() ? (int) messageLayout.getHeight() : 0;

    auto size = computeSize (borders, rowHeight, titleWidth, { messageWidth, messageHeight }, { extrasWidth, extrasHeight });

    // Wide enough for every button's whole text, as far as the parent allows.
    if (const int row = getMinimumButtonRowWidth (rowHeight); row > 0)
    {
        // A uniformBorder of 0 or more replaces the side borders here.
        const int sides = uniformBorder >= 0 ? 2 * uniformBorder : borders.getLeftAndRight();
        // This only widens the panel, never narrows it, and the widening stops at the parent's
        // width.
        size.x = juce::jmax (size.x, juce::jmin (row + sides, parent->getWidth()));
    }

    setSize (size.x, size.y);
}

juce::String ModalDialog::getButtonIconName (size_t index) const
{
    // Returns the icon only when buttons[index] is one of this dialog's own buttons. Otherwise,
    // including for an index past the end, there is no icon.
    for (const auto& b : dialogButtons)
        if (index < buttons.size() && buttons[index] == &b)
            return b.iconName;

    return {};
}

juce::Point<int> ModalDialog::computeSize (const juce::BorderSize<int>& b, int rowHeight, float titleWidth,
                                           juce::Point<int> messageSize, juce::Point<int> extrasSize)
{
    // Example: title 200.4 → 201 + 50 = 251; message 400 × 120 and extras 268 × 80 give max 400,
    // plus sides 120 = 520. Height: 29 + 220 + 120 + 80 + 60 = 509.
    const int width = juce::jmax ((int) std::ceil (titleWidth) + 50, extrasSize.x, messageSize.x) + b.getLeftAndRight();
    const int height = rowHeight + b.getTopAndBottom() + messageSize.y + extrasSize.y + 60;
    return { width, height };
}

void ModalDialog::dialogButtonClicked (int) {}

void ModalDialog::addComponent (juce::Component* component, bool callerKeepsOwnership)
{
    // A null component is ignored.
    if (component == nullptr)
        return;

    // callerKeepsOwnership false means the dialog deletes the component.
    extraComponents.emplace_back (component, ! callerKeepsOwnership);
    addAndMakeVisible (component);
}

juce::ComboBox* ModalDialog::addComboBox (const juce::String& name, juce::StringArray items, int width, int height)
{
    auto* box = new juce::ComboBox (name);
    // Item IDs start at 1. The first item is selected without telling any listener.
    box->addItemList (items, 1);
    box->setSelectedItemIndex (0, juce::dontSendNotification);
    box->setSize (width, height);
    addComponent (box, false);
    return box;
}

juce::ComboBox* ModalDialog::getComboBox (const juce::String& name)
{
    // The first combo box among the extras with this name is returned, or nullptr if there is
    // none.
    for (auto& entry : extraComponents)
        if (auto* box = dynamic_cast<juce::ComboBox*> (entry.first))
            if (box->getName() == name)
                return box;

    return nullptr;
}

juce::Component* ModalDialog::addSpacer (int height)
{
    auto* spacer = new juce::Component();
    spacer->setSize (268, height);
    addComponent (spacer, false);
    return spacer;
}

void ModalDialog::removeComponent (juce::Component* component)
{
    // The search runs from the end, so when a component was added twice, its last entry goes. An
    // unknown component changes nothing.
    for (auto it = extraComponents.rbegin(); it != extraComponents.rend(); ++it)
    {
        if (it->first == component)
        {
            const bool owned = it->second;
            removeChildComponent (component);
            // std::next(it).base() is the forward iterator to the same entry the reverse iterator
            // points at.
            extraComponents.erase (std::next (it).base());

            if (owned)
                delete component;

            return;
        }
    }
}

void ModalDialog::clearComponents()
{
    // The member is moved out first, so it is already empty while the old components are removed
    // and deleted.
    auto old = std::move (extraComponents);
    extraComponents.clear();

    // A borrowed extra leaves the panel too; otherwise it stays drawn where resized() no longer places it.
    for (auto& [component, owned] : old)
    {
        removeChildComponent (component);

        if (owned)
            delete component;
    }
}

void ModalDialog::setButtonHeight (int height)
{
    buttonHeight = height;
    dialogButtons[0].setSize (dialogButtons[0].getWidth(), height);
}

void ModalDialog::resized()
{
    Modal::resized();

    int y = borders.getTop();
    // room is what lies between the top and bottom borders. It is shared out to the message block,
    // then to each extra in order.
    int room = juce::jmax (0, getHeight() - borders.getTopAndBottom());

    if (message.isNotEmpty())
    {
        // The message block is the layout height plus 40, and never more than the room left.
        const int block = juce::jmin ((int) messageLayout.getHeight() + 40, room);
        y += block;
        room -= block;
    }

    const int innerWidth = getWidth() - borders.getLeftAndRight();
    for (auto& entry : extraComponents)
    {
        auto* c = entry.first;
        // An extra taller than the room left gets a smaller slot. Centred on it, the extra hangs
        // over both ends. For example, with room 30 and a 50 px extra, it sits 10 px higher and y
        // advances 30.
        const int slot = juce::jmin (room, c->getHeight());
        c->setTopLeftPosition (borders.getLeft() + (innerWidth - c->getWidth()) / 2, y + (slot - c->getHeight()) / 2);
        y += slot;
        room -= slot;
    }
}

void ModalDialog::paint (juce::Graphics& g)
{
    if (auto* lf = dynamic_cast<Modal::LookAndFeelMethods*> (&getLookAndFeel()))
        lf->drawModalBackground (g, *this, wrapper.cornerRadius);

    const int rowHeight = getRowHeight();

    if (message.isNotEmpty())
    {
        const auto messageWidth = messageLayout.getWidth();
        // The message is centred across the inner width at its own laid-out width, below the top
        // border and above the button row.
        const juce::Rectangle<float> area ((float) borders.getLeft() + ((float) (getWidth() - borders.getLeftAndRight()) - messageWidth) / 2.0f,
                                           (float) borders.getTop(), messageWidth,
                                           (float) juce::jmax (0, getHeight() - (borders.getTopAndBottom() + rowHeight)));
        messageLayout.draw (g, area);
    }

    if (footer.isNotEmpty())
    {
        g.setColour (juce::Colour (messageColour));
        if (auto* kit = dynamic_cast<Tavro::LookAndFeel*> (&getLookAndFeel()))
            g.setFont (kit->getFontForHeight (16.0f));
        else
            g.setFont (16.0f);

        // The footer sits in a strip as tall as the bottom border, just above the button row.
        // Example: height 509 and row 29 give band 480 and strip 60, so the footer spans y 420 to
        // 480.
        const int band = juce::jmax (0, getHeight() - rowHeight);
        const int strip = juce::jmin (band, borders.getBottom());
        g.drawText (footer, juce::Rectangle<int> (0, band - strip, getWidth(), strip), juce::Justification::centred, true);
    }
}

bool ModalDialog::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Only a plain Return counts, with no Shift, Ctrl or Alt. Without buttons the key is passed
    // on.
    if (key.getKeyCode() == juce::KeyPress::returnKey && ! mods.isShiftDown() && ! mods.isCtrlDown()
        && ! mods.isAltDown() && ! buttonTexts.isEmpty())
    {
        const int index = resolveDefaultButton (defaultButton, juce::jmin (buttonTexts.size(), maxButtons));
        dialogButtons[(size_t) index].triggerClick();
        return true;
    }

    // Escape counts only when escapeButton names a button that exists. Any other key returns false
    // and travels on to the parents.
    if (key.getKeyCode() == juce::KeyPress::escapeKey && escapeButton >= 0 && escapeButton < juce::jmin (buttonTexts.size(), maxButtons))
    {
        dialogButtons[(size_t) escapeButton].triggerClick();
        return true;
    }

    return false;
}

void ModalDialog::componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized)
{
    Modal::componentMovedOrResized (component, wasMoved, wasResized);

    if (parent == nullptr)
        return;

    // layout removes and re-adds every child, which can take the focus away. A weak reference
    // restores it only if the focused component still exists and is showing.
    juce::WeakReference<juce::Component> focused (juce::Component::getCurrentlyFocusedComponent());
    // The message's width and height limits come from the parent's size, so a resized parent needs
    // a new layout and a new centring.
    layout();
    centreInWrapper();

    if (auto* c = focused.get())
        if (c->isShowing())
            c->grabKeyboardFocus();
}

} // namespace Tavro
