/*
 * Keeps one script's command list, picture list and DMD type, and is the one place that edits
 * them. Each edit changes the list first and then tells every registered view; where a view
 * refuses an insert, a replace or an added picture, the earlier views and the list are put back.
 * Files are a binary archive holding the pictures, then the commands, then a trailer with a format
 * version and the type id. Loading builds everything in new lists and swaps them in only when the
 * whole file has been read. Before a run, every command is prepared, loop starts are paired with
 * their ends and run counters are reset.
 */
#include "script_document.h"

#include "archive.h"
#include "bitmap_file.h"
#include "loop_progress.h"
#include "paths.h"
#include "text_table.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace ozm::gui {

namespace fs = std::filesystem;

namespace {

// Depth step for a scan over the list: +1 for a loop start, -1 for a loop end and 0 for any other
// command, so a running sum below zero means an end with no open start.
int loopDelta(const CD3kCommand& c) {
    const auto* loop = CommandAs<CD3kLoop>(&c);
    if (!loop)
        return 0;
    return loop->IsStart() ? 1 : -1;
}

// MatchLoops compares Partner() with this value after casting both to uint32_t.
constexpr uint32_t kNoPartner = static_cast<uint32_t>(CD3kLoop::kNoPartner);

} // namespace

// A document starts on type id 1, the same id that OnNewDocument and a file without a trailer fall
// back to, and its title base starts empty.
COzm3BasicDoc::COzm3BasicDoc(IUserNotifier* notifier, IImageDecoder* decoder)
    : m_pNotifier(notifier), m_pDecoder(decoder), m_pDmdType(CDmdType::FromId({1})) {}

COzm3BasicDoc::~COzm3BasicDoc() = default;

// Null views and views already registered are ignored, so each view hears of each change once.
void COzm3BasicDoc::AddView(IScriptView* view) {
    if (view && std::find(m_views.begin(), m_views.end(), view) == m_views.end())
        m_views.push_back(view);
}

// Dropping the run view here keeps m_pRunView from pointing at a view that may be gone;
// refreshRunView picks another view later.
void COzm3BasicDoc::RemoveView(IScriptView* view) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
    if (m_pRunView == view)
        m_pRunView = nullptr;
}

// Without a notifier the message is dropped silently; with one it is shown with an exclamation
// icon and an OK button.
void COzm3BasicDoc::report(const std::string& text) {
    if (m_pNotifier)
        m_pNotifier->ShowMessage(UserMessage{0, text, MessageIcon::Exclamation, 0, MessageButtons::Ok, {}});
}

// The type is reset to 1 before the callback, so the chooser is offered 1 as the current id. When
// the callback returns no value, the type stays 1 and false means the user cancelled. A chosen id
// that is not a script id is ignored by SetDmdType, which leaves the type at 1.
bool COzm3BasicDoc::OnNewDocument(const std::function<std::optional<int32_t>(int32_t)>& chooseDmd) {
    SetDmdType(1);
    if (chooseDmd) {
        const std::optional<int32_t> chosen = chooseDmd(m_pDmdType->Id().value);
        if (!chosen)
            return false;
        SetDmdType(*chosen);
    }
    m_bModified = false;
    return true;
}

// --- File -------------------------------------------------------------------------------------------------

std::vector<uint8_t> COzm3BasicDoc::Serialize(const std::string& scriptPath) const {
    // Layout: a 32-bit picture count, each picture, the command count, each command as an archive
    // object, then a trailer of version 1 and the type id.
    ArchiveWriter ar;
    // The count is written as a signed 32-bit value, so a larger list could not be stored.
    if (m_pictures.size() > 0x7FFFFFFFu)
        throw ArchiveError(ArchiveCause::Generic, "too many bitmap files");
    ar.writeI32(static_cast<int32_t>(m_pictures.size()));
    for (const auto& picture : m_pictures)
        picture->Serialize(ar, scriptPath);
    ar.writeCount(m_commands.size());
    for (const auto& command : m_commands)
        ar.writeObject(*command);
    // Version 1 says that a type id follows; Deserialize also accepts version 0 with no id, and a
    // file with no trailer at all.
    ar.writeI32(1);
    ar.writeI32(m_pDmdType->Id().value);
    return ar.bytes();
}

void COzm3BasicDoc::Deserialize(std::span<const uint8_t> bytes, const std::string& scriptPath) {
    ArchiveReader ar(bytes);
    // Everything is read into new lists first; the document takes them only when the whole file is good.
    const int32_t pictureCount = ar.readI32();
    if (pictureCount < 0)
        throw ArchiveError(ArchiveCause::BadIndex, "negative picture count");
    // Each picture is taken to need at least four bytes, so a count above a quarter of what is
    // left cannot be real. With 100 bytes left, at most 25 pictures pass. This keeps a corrupt
    // count from driving a huge loop.
    if (static_cast<uint64_t>(pictureCount) > ar.remaining() / 4)
        throw ArchiveError(ArchiveCause::EndOfFile, "end of file");
    PictureList pictures;
    for (int32_t i = 0; i < pictureCount; ++i) {
        // Each picture shares the document's decoder and picture budget.
        auto picture = std::make_shared<CBitmapFile>(m_pDecoder, m_pPictureBudget);
        picture->Deserialize(ar, scriptPath);
        pictures.push_back(std::move(picture));
    }
    const uint64_t commandCount = ar.readCount(2);
    CommandList commands;
    // The object read from the archive is handed to a shared_ptr, which owns it from here on.
    for (uint64_t i = 0; i < commandCount; ++i)
        commands.push_back(std::shared_ptr<CD3kCommand>(ar.readObject()));
    int32_t dmdId = 1;
    // A file that ends anywhere inside the version field is an XGA script without the trailer.
    if (ar.remaining() >= 4) {
        const int32_t version = ar.readI32();
        // Version 0 keeps type 1 without reading an id; any version other than 0 or 1 rejects the
        // file.
        if (version == 1) {
            dmdId = ar.readI32();
            // The id is checked before anything is committed, so an unknown type leaves the
            // document as it was.
            if (!CDmdType::IsScriptId(dmdId))
                throw ArchiveError(ArchiveCause::None, "unknown DMD type");
        } else if (version != 0) {
            throw ArchiveError(ArchiveCause::None, "unknown format version");
        }
    }

    // Commit point: reading is done, and the new lists replace the old ones.
    m_pictures = std::move(pictures);
    m_commands = std::move(commands);
    SetDmdType(dmdId);
    // Every Load is pointed at the type that SetDmdType has just taken from the file.
    for (auto& command : m_commands)
        if (auto* load = CommandAs<CD3kLoad>(command.get()))
            load->SetDmdType(m_pDmdType);
    // Pictures are named in list order because duplicateNumberFor looks only at earlier pictures:
    // two pictures with the same short name get duplicate numbers 0 and 1.
    for (size_t i = 0; i < m_pictures.size(); ++i) {
        CBitmapFile& picture = *m_pictures[i];
        picture.Load();
        namePicture(picture, i);
    }
    // Commands that fail Validate against the loaded pictures are dropped without a message; the
    // rest keep their order.
    CommandList valid;
    for (auto& command : m_commands)
        if (command->Validate(m_pictures))
            valid.push_back(std::move(command));
    m_commands = std::move(valid);
    // A freshly read file counts as unmodified, even when commands were dropped.
    m_bModified = false;
}

bool COzm3BasicDoc::OnOpenDocument(const std::string& path) {
    std::vector<uint8_t> bytes;
    {
        std::error_code ec;
        // A missing path, a directory or any other non-regular file is reported as a failed open
        // before a stream is made; passing ec keeps the filesystem call from throwing.
        if (!fs::is_regular_file(path, ec)) {
            report(kTextFailedOpen);
            return false;
        }
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            report(kTextFailedOpen);
            return false;
        }
        // Reads the whole file into memory, since the archive reader works on a byte span.
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // Reaching the end of the file sets eof and fail, which are expected here; only bad()
        // marks a read error.
        if (in.bad()) {
            report(kTextFailedOpen);
            return false;
        }
    }
    try {
        Deserialize(bytes, path);
    } catch (const ArchiveError& e) {
        // Format errors get the "unexpected format" text, and any other archive error gets the
        // "failed to open" text. Exceptions of other types are not caught here.
        report(e.isFormatError() ? kTextUnexpectedFormat : kTextFailedOpen);
        return false;
    } catch (const std::bad_alloc&) {
        report(kTextFailedOpen);
        return false;
    }
    // The title base is the file name alone: "/shows/intro.vas" becomes "intro.vas".
    SetTitle(fs::path(path).filename().string());
    return true;
}

bool COzm3BasicDoc::OnSaveDocument(const std::string& path) {
    std::vector<uint8_t> bytes;
    try {
        // Any exception while building the bytes, such as a picture count over the 32-bit limit,
        // is reported as a failed save before any file is touched.
        bytes = Serialize(path);
    } catch (...) {
        report(kTextFailedSave);
        return false;
    }
    // The bytes go to a sibling file first, so a failed write never truncates the existing file at
    // path.
    const std::string temporary = path + ".saving~";
    bool ok = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (out) {
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            out.flush();
            // Checking good() after the flush covers both a failed write and a failed flush.
            ok = out.good();
        }
    }
    std::error_code ec;
    if (ok) {
        // The rename replaces any existing file at path; its error goes into ec, so no exception
        // escapes.
        fs::rename(temporary, path, ec);
        ok = !ec;
    }
    if (!ok) {
        // The temporary file is removed after either failure; an error from that remove is
        // ignored.
        fs::remove(temporary, ec);
        report(kTextFailedSave);
        return false;
    }
    m_bModified = false;
    SetTitle(fs::path(path).filename().string());
    return true;
}

// --- Title and type ---------------------------------------------------------------------------------------

void COzm3BasicDoc::SetTitle(const std::string& base) {
    // The base is kept so that a type change can rebuild the full title, and every view is sent
    // the new title.
    m_strTitleBase = base;
    const std::string title = GetTitle();
    for (IScriptView* v : m_views)
        v->TitleChanged(title);
}

std::string COzm3BasicDoc::GetTitle() const {
    // With an empty base, the title starts with " - ".
    return m_strTitleBase + " - " + m_pDmdType->Name();
}

bool COzm3BasicDoc::SetDmdType(int32_t id) {
    // An id that is not a script id leaves the type as it was; the title is still sent to the
    // views, and false is returned.
    const CDmdType* type = CDmdType::IsScriptId(id) ? CDmdType::FromId({id}) : nullptr;
    if (type)
        m_pDmdType = type;
    SetTitle(m_strTitleBase);
    return type != nullptr;
}

void COzm3BasicDoc::ChangeDmdType(int32_t id, bool preserve, bool allowPairs) {
    // An id that is not a script id, or the current type, does nothing: no view is told and the
    // modified flag stays as it was.
    const CDmdType* type = CDmdType::IsScriptId(id) ? CDmdType::FromId({id}) : nullptr;
    if (!type || type == m_pDmdType)
        return;
    SetDmdType(id);
    m_bModified = true; // rows, Resets and the type id all change what is saved
    // Allowed Reset modes are the new type's modes limited to the pair set or the quad set, one
    // bit per mode.
    const uint32_t allowed =
        type->ResetModeMask() & (allowPairs ? CDmdType::kResetModeMaskPairs : CDmdType::kResetModeMaskQuads);
    // d is not advanced after a deletion, because the next command has moved into slot d.
    for (int32_t d = 0; d < CommandCount();) {
        CD3kCommand* command = m_commands[static_cast<size_t>(d)].get();
        if (auto* load = CommandAs<CD3kLoad>(command)) {
            // A Load whose rows cannot be converted to the new type is deleted, and DeleteCommand
            // tells the views.
            if (!load->ConvertRows(*type, preserve)) {
                DeleteCommand(d);
                continue;
            }
            for (IScriptView* v : m_views)
                v->UpdateCommandItem(d, *load, false);
        } else if (auto* reset = CommandAs<CD3kReset>(command)) {
            const int32_t mode = reset->Mode();
            // The blocks v * 2^m ... (v + 1) * 2^m - 1, multiplied out in 64 bits: the value has no lower
            // bound. Blocks below the 32-bit range cannot be named by single resets; such a Reset stays.
            const int64_t span = int64_t{1} << (mode < 0 ? 0 : (mode > 4 ? 4 : mode));
            const int64_t first = int64_t{reset->Value()} * span;
            const int64_t last = first + span - 1;
            // Example: mode 2 with value 3 gives span 4, first 12 and last 15. When mode 2 is not
            // allowed, mode-0 Resets for 12, 13 and 14 go in before the command, and the command
            // itself becomes mode 0 with value 15. Modes above 4 are capped at span 16.
            if ((mode < 0 || mode > 30 || !((allowed >> mode) & 1u)) && first >= INT32_MIN &&
                last <= INT32_MAX) {
                auto keep =
                    m_commands[static_cast<size_t>(d)]; // holds the Reset while others go in before it
                // An insert that fails does not advance d, so after the loop d still points at the
                // original Reset.
                for (int64_t block = first; block < last; ++block)
                    if (InsertCommand(std::make_unique<CD3kReset>(0, static_cast<int32_t>(block)), d,
                                      nullptr))
                        ++d;
                reset->SetReset(0, static_cast<int32_t>(last));
                for (IScriptView* v : m_views)
                    v->UpdateCommandItem(d, *reset, false);
            }
        }
        ++d;
    }
    // The views learn the new type only after every command has been converted.
    for (IScriptView* v : m_views)
        v->SetDmdType(preserve, allowPairs);
}

// --- Commands ---------------------------------------------------------------------------------------------

CD3kCommand* COzm3BasicDoc::Command(int32_t index) const {
    // An index out of range gives null instead of reading past the list.
    return index >= 0 && index < CommandCount() ? m_commands[static_cast<size_t>(index)].get() : nullptr;
}

bool COzm3BasicDoc::InsertCommand(std::unique_ptr<CD3kCommand> command, int32_t index, IScriptView* cause) {
    if (!command)
        return false;
    // A Load that arrives without a type takes the document's type; one that already has a type
    // keeps it.
    if (auto* load = CommandAs<CD3kLoad>(command.get()); load && !load->DmdType())
        load->SetDmdType(m_pDmdType);
    // Any index outside the list, such as -1, appends at the end.
    if (index < 0 || index >= CommandCount())
        index = CommandCount();
    std::shared_ptr<CD3kCommand> shared(std::move(command));
    m_commands.insert(m_commands.begin() + index, shared);
    // Views are told in order. When view i refuses, views 0 to i-1 drop the row again and the
    // command leaves the list, so the document and every view stay as before. The command is then
    // destroyed, since the list held its only owner.
    for (size_t i = 0; i < m_views.size(); ++i) {
        if (!m_views[i]->InsertCommandItem(*shared, index, true, cause)) {
            for (size_t k = 0; k < i; ++k)
                m_views[k]->DeleteCommandItem(index, true);
            m_commands.erase(m_commands.begin() + index);
            return false;
        }
    }
    // Only a successful insert marks the document modified.
    m_bModified = true;
    return true;
}

bool COzm3BasicDoc::ReplaceCommand(int32_t index, std::unique_ptr<CD3kCommand> command) {
    if (!command || index < 0 || index >= CommandCount())
        return false;
    if (auto* load = CommandAs<CD3kLoad>(command.get()); load && !load->DmdType())
        load->SetDmdType(m_pDmdType);
    // The old command stays until every view has taken the new one.
    std::shared_ptr<CD3kCommand> old = m_commands[static_cast<size_t>(index)];
    std::shared_ptr<CD3kCommand> shared(std::move(command));
    m_commands[static_cast<size_t>(index)] = shared;
    for (size_t i = 0; i < m_views.size(); ++i) {
        // If a view refuses, the old command goes back into the slot, and the views already
        // updated are shown the old command again.
        if (!m_views[i]->UpdateCommandItem(index, *shared, false)) {
            m_commands[static_cast<size_t>(index)] = old;
            for (size_t k = 0; k < i; ++k)
                m_views[k]->UpdateCommandItem(index, *old, false);
            return false;
        }
    }
    m_bModified = true;
    return true;
}

bool COzm3BasicDoc::MoveCommand(int32_t from, int32_t to, IScriptView* cause) {
    const int32_t count = CommandCount();
    // to is an insertion position in the list before the move, from 0 to count. to equal to from
    // is refused; to equal to from + 1 is accepted but leaves the order as it was.
    if (from < 0 || from >= count || to < 0 || to > count || to == from)
        return false;
    const auto& moved = m_commands[static_cast<size_t>(from)];
    if (const auto* loop = CommandAs<CD3kLoop>(moved.get())) {
        int depth = 0;
        // Moving a loop end up: the commands above to must keep the depth at zero or more, there
        // must be an open loop at to for the end to close, and the commands from to up to from,
        // which end up below the end, must not close more loops than are open. In [Start, A, End],
        // moving End to 1 gives depths 1, 0, 0, so [Start, End, A] is allowed; moving End to 0
        // drops to -1 and is refused.
        if (!loop->IsStart() && to < from) {
            for (int32_t i = 0; i < to; ++i)
                if ((depth += loopDelta(*m_commands[static_cast<size_t>(i)])) < 0)
                    return false;
            if (depth - 1 < 0)
                return false;
            --depth;
            for (int32_t i = to; i < from; ++i)
                if ((depth += loopDelta(*m_commands[static_cast<size_t>(i)])) < 0)
                    return false;
        } else if (loop->IsStart() && to > from) {
            // Moving a loop start down: the commands above it must not underflow, and neither may
            // the commands from from + 1 up to to, which end up above the start. In [Start, End],
            // moving Start to 2 meets End at depth 0 and is refused. Other moves of loop commands
            // are not checked.
            for (int32_t i = 0; i < from; ++i)
                if ((depth += loopDelta(*m_commands[static_cast<size_t>(i)])) < 0)
                    return false;
            for (int32_t i = from + 1; i < to; ++i)
                if ((depth += loopDelta(*m_commands[static_cast<size_t>(i)])) < 0)
                    return false;
        }
    }
    // The command is copied out before the erase, because moved is a reference into the vector and
    // the erase invalidates it.
    std::shared_ptr<CD3kCommand> command = moved;
    m_commands.erase(m_commands.begin() + from);
    // After the erase, the slots above from have shifted by one, so a downward target becomes to -
    // 1.
    m_commands.insert(m_commands.begin() + (to > from ? to - 1 : to), command);
    // Views get the original from and to, not the adjusted slot.
    for (IScriptView* v : m_views)
        v->MoveCommandItem(from, to, *command, cause);
    // Moving to from + 1 leaves the list unchanged, so it does not count as a change.
    if (to != from + 1)
        m_bModified = true;
    return true;
}

bool COzm3BasicDoc::DeleteCommand(int32_t index) {
    if (index < 0 || index >= CommandCount())
        return false;
    int32_t partner = -1;
    // Deleting a loop command deletes its partner too, and the partner is found by depth rather
    // than by Partner(), so it follows the list as it is now. A start scans forward and an end
    // scans backward until the depth returns to zero. In [Start, Start, End, End], deleting index
    // 0 reaches depths 1, 2, 1, 0 and finds partner 3. When no balancing partner exists, only the
    // command itself goes.
    if (const auto* loop = CommandAs<CD3kLoop>(m_commands[static_cast<size_t>(index)].get())) {
        int depth = 0;
        if (loop->IsStart()) {
            for (int32_t j = index; j < CommandCount(); ++j) {
                depth += loopDelta(*m_commands[static_cast<size_t>(j)]);
                if (depth == 0) {
                    partner = j;
                    break;
                }
            }
        } else {
            for (int32_t j = index; j >= 0; --j) {
                depth -= loopDelta(*m_commands[static_cast<size_t>(j)]);
                if (depth == 0) {
                    partner = j;
                    break;
                }
            }
        }
    }
    const int32_t high = partner > index ? partner : index;
    const int32_t low = partner >= 0 && partner < index ? partner : index;
    // The higher slot is erased first, so the lower index still names the right command.
    m_commands.erase(m_commands.begin() + high);
    if (partner >= 0)
        m_commands.erase(m_commands.begin() + low);
    bool ok = true;
    // Each view deletes the row at index, then the partner's row, which is one lower when it was
    // after index, and then reindents the high - low - 1 rows that lay between them. Every view is
    // told even after one fails; the result is false if any view failed, but the list change
    // stays.
    for (IScriptView* v : m_views) {
        ok = v->DeleteCommandItem(index, partner < 0) && ok;
        if (partner >= 0) {
            const int32_t row = partner > index ? partner - 1 : partner;
            ok = v->DeleteCommandItem(row, false) && ok;
            v->UpdateIndents(low, high - low - 1);
        }
    }
    m_bModified = true;
    return ok;
}

CD3kCommand* COzm3BasicDoc::ToggleBreakpoint(int32_t index) {
    CD3kCommand* command = Command(index);
    // Views are not told here; the caller gets the command, or null for a bad index.
    if (command)
        command->SetBreakpoint(!command->IsBreakpoint());
    return command;
}

int32_t COzm3BasicDoc::FindFirstLoadUsing(int32_t pictureIndex) const {
    for (int32_t i = 0; i < CommandCount(); ++i)
        if (const auto* load = CommandAs<CD3kLoad>(m_commands[static_cast<size_t>(i)].get()))
            if (load->PictureIndex() == pictureIndex)
                return i;
    // -1 means that no Load uses the picture.
    return -1;
}

// --- Pictures ---------------------------------------------------------------------------------------------

int32_t COzm3BasicDoc::duplicateNumberFor(const std::string& shortName, size_t upto) const {
    // The result is one more than the highest duplicate number among the first upto pictures with
    // the same short name, or 0 when none has that name. Earlier numbers 0 and 2 give 3. Pictures
    // whose GetShortName fails are skipped.
    int32_t number = -1;
    for (size_t i = 0; i < upto && i < m_pictures.size(); ++i) {
        std::string name;
        int32_t duplicate = 0;
        if (m_pictures[i]->GetShortName(&name, &duplicate) && name == shortName && duplicate > number)
            number = duplicate;
    }
    return number + 1;
}

void COzm3BasicDoc::namePicture(CBitmapFile& picture, size_t index) {
    const std::string shortName = ShortName(picture.GetPath());
    const int32_t duplicate = duplicateNumberFor(shortName, index);
    picture.SetShortName(shortName, duplicate);
    // The display name depends on whether the picture is loaded.
    picture.SetDisplayName(
        CBitmapFile::MakeDisplayName(shortName, duplicate, picture.GetState() == CBitmapFile::kLoaded));
}

int32_t COzm3BasicDoc::AddPicture(const std::string& path) {
    // A path already in the list returns its index, with no message and without marking the
    // document modified.
    for (size_t i = 0; i < m_pictures.size(); ++i)
        if (m_pictures[i]->GetPath() == path)
            return static_cast<int32_t>(i);
    auto picture = std::make_shared<CBitmapFile>(m_pDecoder, m_pPictureBudget);
    // A path the picture cannot take shows the "picture not loaded" message and returns -1;
    // nothing is added.
    if (!picture->SetPath(path)) {
        if (m_pNotifier)
            m_pNotifier->ShowMessage(UserMessage{ids::kPictureNotLoaded,
                                                 LoadString(ids::kPictureNotLoaded),
                                                 MessageIcon::Exclamation,
                                                 0,
                                                 MessageButtons::Ok,
                                                 {}});
        return -1;
    }
    const size_t index = m_pictures.size();
    // The picture is named before it is appended, so duplicateNumberFor counts only the pictures
    // already there.
    namePicture(*picture, index);
    m_pictures.push_back(picture);
    for (size_t i = 0; i < m_views.size(); ++i) {
        if (!m_views[i]->AddPictureItem(*picture)) {
            // Keep the document's list and the views' lists the same: take the picture out again.
            for (size_t k = 0; k < i; ++k)
                m_views[k]->RemovePictureItem(static_cast<int32_t>(index));
            m_pictures.pop_back();
            return -1;
        }
    }
    m_bModified = true;
    return static_cast<int32_t>(index);
}

bool COzm3BasicDoc::RemovePicture(int32_t index) {
    // A picture still used by a Load is refused, as is an index out of range.
    if (index < 0 || static_cast<size_t>(index) >= m_pictures.size() || FindFirstLoadUsing(index) >= 0)
        return false;
    m_pictures.erase(m_pictures.begin() + index);
    // Loads that name a later picture move down by one: after picture 1 is removed, a Load of
    // picture 3 names picture 2. The remaining pictures keep their duplicate numbers.
    for (auto& command : m_commands)
        if (auto* load = CommandAs<CD3kLoad>(command.get()); load && load->PictureIndex() > index)
            load->SetPictureIndex(load->PictureIndex() - 1);
    for (IScriptView* v : m_views)
        v->RemovePictureItem(index);
    m_bModified = true;
    return true;
}

// --- Runs -------------------------------------------------------------------------------------------------

bool COzm3BasicDoc::PrepareRun(IScriptView* view) {
    bool ok = true;
    // Preparation stops at the first command that fails. The views see each index, and then -1 to
    // end the progress display.
    for (int32_t i = 0; i < CommandCount() && ok; ++i) {
        for (IScriptView* v : m_views)
            v->ShowPrepareProgress(i);
        ok = m_commands[static_cast<size_t>(i)]->PrepareRun(*this);
    }
    for (IScriptView* v : m_views)
        v->ShowPrepareProgress(-1);
    if (!ok)
        return false;
    // ResetRunCounters clears the running flag and the run view, so it must come before
    // SetRunning(true) and before the run view is set.
    MatchLoops();
    ResetRunCounters();
    SetRunning(true);
    m_pRunView = view;
    return true;
}

void COzm3BasicDoc::ResetRunCounters() {
    for (int32_t i = 0; i < CommandCount(); ++i) {
        CD3kCommand& command = *m_commands[static_cast<size_t>(i)];
        // Only commands whose counter actually changed are redrawn.
        if (command.ResetRunCounter())
            for (IScriptView* v : m_views)
                v->UpdateCommandItem(i, command, false);
    }
    SetRunning(false);
    m_pRunView = nullptr;
}

void COzm3BasicDoc::SetRunning(bool running) {
    m_bRunning = running;
    // Every view refreshes its buttons for the new state.
    for (IScriptView* v : m_views)
        v->UpdateButtons();
}

void COzm3BasicDoc::refreshRunView() {
    // A run view that has been removed is forgotten; when there is none, the most recently added
    // view takes its place.
    if (m_pRunView && std::find(m_views.begin(), m_views.end(), m_pRunView) == m_views.end())
        m_pRunView = nullptr;
    if (!m_pRunView && !m_views.empty())
        m_pRunView = m_views.back();
}

void COzm3BasicDoc::MarkRunCommand(int32_t index, int32_t currentIndex, const CD3kCommand* command,
                                   int32_t runState, IScriptView* view) {
    refreshRunView();
    IScriptView* visible = view ? view : m_pRunView;
    // Every view marks the command, but only the given view, or else the run view, gets true as
    // the last argument.
    for (IScriptView* v : m_views)
        v->MarkCommand(index, currentIndex, command, runState, v == visible);
}

void COzm3BasicDoc::RefreshLoopTexts(CLoopProgress& progress) {
    const int32_t count = progress.Count();
    for (int32_t k = 0; k < count; ++k) {
        // Each flag is cleared as it is read, and only loops whose SetFlag call returns true are
        // redrawn. A loop whose list index no longer names a command is skipped.
        if (!progress.SetFlag(k, false))
            continue;
        const int32_t listIndex = progress.ListIndex(k);
        CD3kCommand* command = Command(listIndex);
        if (!command)
            continue;
        for (IScriptView* v : m_views)
            v->UpdateCommandItem(listIndex, *command, false);
    }
}

void COzm3BasicDoc::BringRunViewToTop() {
    refreshRunView();
    if (m_pRunView)
        m_pRunView->BringToTop();
}

void COzm3BasicDoc::MatchLoops(CommandList& commands) {
    // open counts starts that still lack a partner, so an end met while none is open skips the
    // backward search.
    int open = 0;
    for (size_t i = 0; i < commands.size(); ++i) {
        auto* loop = CommandAs<CD3kLoop>(commands[i].get());
        if (!loop)
            continue;
        // Every loop gets its current list index and loses its old partner before pairing.
        loop->SetListIndex(static_cast<int32_t>(i));
        if (loop->IsStart()) {
            loop->SetPartner(CD3kLoop::kNoPartner);
            ++open;
            continue;
        }
        loop->SetPartner(CD3kLoop::kNoPartner);
        if (open == 0)
            continue;
        // An end pairs with the nearest earlier start that has no partner yet. In [Start0, Start1,
        // End2, End3], End2 takes Start1 and End3 takes Start0. An end with no open start stays
        // unpaired.
        for (size_t j = i; j-- > 0;) {
            auto* start = CommandAs<CD3kLoop>(commands[j].get());
            if (start && start->IsStart() && static_cast<uint32_t>(start->Partner()) == kNoPartner) {
                start->SetPartner(static_cast<int32_t>(i));
                loop->SetPartner(static_cast<int32_t>(j));
                --open;
                break;
            }
        }
    }
}

bool COzm3BasicDoc::GetLoopPartner(int32_t position, int32_t* partner, int32_t* distance) const {
    const auto* loop = CommandAs<CD3kLoop>(Command(position));
    // An unpaired loop, or a partner slot that no longer holds a loop, gives false.
    if (!loop || loop->Partner() == CD3kLoop::kNoPartner)
        return false;
    const auto* other = CommandAs<CD3kLoop>(Command(loop->Partner()));
    if (!other)
        return false;
    if (partner)
        *partner = loop->Partner();
    // The distance comes from the list indexes set by MatchLoops: a start at 2 with its end at 7
    // gives 5 from the start and -5 from the end.
    if (distance)
        *distance = other->ListIndex() - loop->ListIndex();
    return true;
}

} // namespace ozm::gui
