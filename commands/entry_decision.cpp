// The decision for one entry of extract, test and print. The rules apply in this order,
// each able to end the entry: a file that is not extracted is still decoded in a solid
// archive (the files after it continue its stream) and passed over elsewhere.
#include "commands/entry_decision.h"

uint32_t entry_attributes(const FileHeader& f)
{
    if (f.host_os > 2)
        return (f.head_flags & FILE_DICT_MASK) == FILE_DIRECTORY ? ATTR_DIRECTORY : ATTR_ARCHIVE;
    return f.attr;
}

EntryDecision decide_entry(const EntryFacts& e)
{
    EntryDecision d;
    bool selected = e.selected;
    // A part that goes on from the previous volume is read only through the channel of its
    // file, never decoded as a file of its own (not even in a solid archive): the decoder
    // may have finished the file before reaching it.
    if (!selected && (!e.solid || (e.head_flags & FILE_SPLIT_BEFORE)))
        return d;
    bool decode_only = !selected;
    bool writes = e.command == 'X' || e.command == 'E';
    bool not_a_file = (e.attr & ATTR_DIRECTORY_OR_LABEL) != 0;
    if (writes && selected && e.unsafe_path) {
        d.cannot_create = true;
        if (!e.solid)
            return d;
        selected = false;
        decode_only = true;
    }
    if (e.path_too_long && selected && !not_a_file) {
        d.cannot_create = true;
        decode_only = true;
    }
    if (selected && writes && (e.freshen || e.update) && !not_a_file) {
        if ((e.exists && e.not_older) || (!e.exists && e.freshen))
            decode_only = true;
    }
    if (decode_only && !e.solid)
        return d;
    if (!known_unpack_version(e.unp_ver)) {
        d.unknown_method = selected;
        return d;
    }
    if (not_a_file) {
        if (e.command == 'P' || (e.command == 'E' && (e.attr & ATTR_DIRECTORY)) || !selected) {
            d.action = selected ? EntryAction::Skip : EntryAction::Ignore;
            return d;
        }
        d.counts_directory = (e.attr & ATTR_DIRECTORY) != 0;
        if (e.command == 'T')
            d.action = EntryAction::TestEntry;
        else if (e.attr & ATTR_LABEL)
            d.action = EntryAction::Label;
        else
            d.action = EntryAction::Directory;
        return d;
    }
    if (decode_only)
        d.action = EntryAction::DecodeOnly;
    else if (e.command == 'T')
        d.action = EntryAction::Test;
    else if (e.command == 'P')
        d.action = EntryAction::Print;
    else
        d.action = EntryAction::Extract;
    return d;
}
