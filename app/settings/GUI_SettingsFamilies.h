#pragma once

#include "GUI_DiskSpace.h"
#include "SettingsHost.h"
#include "SettingsRules.h"

#include <products/ProductManager.h>

#include <juce_gui_basics/juce_gui_basics.h>

// The "Content Locations" section: a row per family with its library folder and whether it can be
// used, "Move" and "Default", and under the rows a bar per drive that holds a library.
class GUI_SettingsFamilies : public juce::Component,
                             private ProductManager::Listener
{
public:
    GUI_SettingsFamilies (SettingsHost& host, ProductManager& manager);
    ~GUI_SettingsFamilies() override;

    // Brings the rows up to the catalogue: they stay while the families do, and are made anew for others.
    void rebuildRows();
    void resetFamilies (const juce::StringArray& families);

    void paint (juce::Graphics& g) override;
    void resized() override;

    class GUI_Family : public juce::Component
    {
    public:
        GUI_Family (GUI_SettingsFamilies& owner, const juce::String& family);
        void resized() override;

        void updateState();
        void showAccess (const SettingsRules::FolderFacts& facts);
        void showState (const SettingsRules::RowState& state);
        void move();
        void changeFamilyPathSimple (const std::vector<SettingsRules::DriveEntry>& drives);
        void changeFamilyPathLegacy (bool move, bool useDefault);
        void applyLibraryFolder (bool move, const juce::File& destination);

        GUI_SettingsFamilies& owner;
        juce::String family;
        juce::Label titleLabel, pathLabel;
        juce::TextButton defaultButton { "Default" }, moveButton { "Move" };

    private:
        // pickedDrive: the drive chosen in the picker, which must still be offered when the worker asks.
        // toDefault: the destination is the default library of the family, chosen on the worker (it
        // reads every drive's room).
        void decide (bool move, const juce::File& destination, const juce::File& pickedDrive = {}, bool toDefault = false);
        void carryOut (bool move, const juce::File& destination);

        JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_Family)
    };

    // A family's row as the rows are when it is read: a catalogue change with other families rebuilds
    // them, and an answer (the plug-in check, a picker, a question) that arrives after a rebuild still
    // reaches the family.
    class RowRef
    {
    public:
        explicit RowRef (GUI_Family& row) : owner (&row.owner), family (row.family) {}

        GUI_Family* get() const;
        GUI_Family* operator->() const                      { return get(); }
        bool operator== (std::nullptr_t) const              { return get() == nullptr; }
        bool operator!= (std::nullptr_t) const              { return get() != nullptr; }

    private:
        juce::WeakReference<GUI_SettingsFamilies> owner;
        juce::String family;
    };

    class GUI_Drive : public juce::Component
    {
    public:
        explicit GUI_Drive (GUI_SettingsFamilies& owner);
        void resized() override;
        // root: the first library on the drive that answered its check, none where none did.
        void addFamily (const juce::String& family, const juce::File& root, const GUI_DiskSpace::Space& space);

        GUI_SettingsFamilies& owner;
        GUI_DiskSpace diskSpace;
        juce::StringArray families;
        juce::File root;   // where the drive's figures are read again
    };

    juce::OwnedArray<GUI_Family> familyRows;
    juce::OwnedArray<GUI_Drive> driveRows;

    // Whether the write checks of the rows' folders are still running (they run on a worker).
    bool isCheckingFolders() const noexcept { return checksRunning > 0; }

    // Tests replace where the rows' worker reads the drive bars' figures.
    std::function<GUI_DiskSpace::Space (const juce::File&)> readSpaceForTesting;

private:
    void familyUpdated (const juce::String&) override { rebuildRows(); }
    void foldersChanged() override { rebuildRows(); }
    // A catalogue answer makes the library folders on its disk worker after its families were told:
    // rows checked meanwhile would go on reading "Folder does not exist".
    void productsUpdated() override { rebuildRows(); }
    void stateUpdate (int) override { refreshSizes(); }
    void fileListUpdated (int) override { refreshSizes(); }
    void progressUpdate (int) override { refreshSizes(); }
    void refreshSizes();
    // What the worker found of a family's library folder; volume 0 where it was not asked.
    struct FolderResult
    {
        juce::String family;
        juce::File folder;
        SettingsRules::FolderFacts facts;
        juce::uint64 volume = 0;
        GUI_DiskSpace::Space space;
        bool answered = true;   // false: its drive did not answer within the path questions' bound
    };

    void checkFoldersInBackground();
    void applyFolderChecks (int generation, const std::vector<FolderResult>& results);
    void rebuildDriveRows (const std::vector<FolderResult>& results);
    // The bars' free space after a size changed, read again on the rows' worker, one read at a time.
    void readSpacesInBackground();
    std::function<GUI_DiskSpace::Space (const juce::File&)> spaceReader() const;

    SettingsHost& host;
    ProductManager& manager;

    // The write checks probe each library and its sub-folders with synced files: on a busy disk that
    // takes long enough to stall the window, and every catalogue load rebuilds the rows once per family.
    std::unique_ptr<juce::ThreadPool> checks = std::make_unique<juce::ThreadPool> (1, 0, juce::Thread::Priority::low);
    int checkGeneration = 0, checksRunning = 0, driveGeneration = 0;
    bool spaceReadQueued = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (GUI_SettingsFamilies)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUI_SettingsFamilies)
};
