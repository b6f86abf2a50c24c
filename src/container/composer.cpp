/*
 * Composes a container, registers it and puts it in place. The two public calls differ in where
 * the attachments come from; both go through `compose`, which checks the request before creating
 * anything and then lets `Composition::run` make the keys, list the entries with the body first,
 * plan the parts, write the file, register it and commit it. Later steps need what earlier ones
 * leave in `op_`, `keys_` and `list_`, so the order is fixed. The first step that returns a code
 * other than 0 ends the run; `compose` then discards the object and sets that code as last error.
 */
#include "container/composer.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "container/compose_entry.h"
#include "container/container_format.h"
#include "container/container_output.h"
#include "container/enforced_documents.h"
#include "container/header_room.h"
#include "container/part_preparer.h"
#include "container/transaction.h"
#include "container/zip_packer.h"
#include "crypto/hashes.h"
#include "crypto/symmetric_ciphers.h"
#include "foundation/email_checks.h"
#include "foundation/file_io.h"
#include "foundation/folders.h"
#include "foundation/json_access.h"
#include "foundation/logger.h"
#include "foundation/room_report.h"
#include "foundation/sdk_errors.h"
#include "foundation/secret_text.h"
#include "foundation/text_helpers.h"
#include "foundation/thread_state.h"
#include "platform/clock.h"
#include "platform/date_mask.h"
#include "platform/file.h"
#include "platform/numbers.h"
#include "platform/utf16.h"

namespace kv {
namespace {

constexpr const char* kSource = "kvcCompose";

// What the checks settle before anything is created.
struct Addressing {
    // Derived from the protocol; the type "velmo" alone may go without attachments.
    std::string type;
    std::string recipients;
    std::string sender;
    std::string senderAddress;
    std::string senderInfo;
};

// A character that is not a hex digit counts as 0, so no input is refused here; `makeKeys` checks
// the lengths itself.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

std::string removeBlanks(std::string text) {
    std::erase(text, ' ');
    return text;
}

// Compared with the identity's AuthLevel in `checkRequest`: the protocols "A" and "P" need 3, for
// the others 0 is enough.
int requiredAuthLevel(const std::string& protocol) {
    return protocol == "A" || protocol == "P" ? 3 : 0;
}

// A UserID above 1 replaces the caller's name by the identity's owner, for example "Ann (Sales)"
// from OwnerName "Ann" and OwnerOrganisation "Sales". If the outcome is blank, the session's real
// name is used.
std::string senderNameFor(const SdkSession& session, const std::string& senderName) {
    const SdkIdentity& id = session.identity;
    std::string name = senderName;
    if (rt::parseInteger(id.UserID) > 1) {
        name = id.OwnerName;
        if (!id.OwnerOrganisation.empty()) name += " (" + id.OwnerOrganisation + ")";
    }
    return trimSpaces(name).empty() ? session.userRealName : name;
}

// Checks and addressing; nothing is created. 0, or the code for the last error.
int checkRequest(const SdkSession& session, const std::string& protocol,
                 const std::string& recipients, const std::string& senderName,
                 const std::string& commAddress, Addressing* out) {
    out->type = containerTypeOfProtocol(protocol);
    if (out->type.empty()) {
        KV_LOG(kLogCrit, kSource, __LINE__, "Protocol [" + protocol + "] is invalid");
        return kSdkInvalidParameter;
    }
    if (rt::parseInteger(session.identity.AuthLevel) < requiredAuthLevel(protocol))
        return kSdkAuthLevelTooLow;
    // Blanks go first and commas become semicolons, so "x, y; z" is checked as "x;y;z"; a list
    // with a failing address is refused as a whole.
    std::string list = removeBlanks(recipients);
    std::replace(list.begin(), list.end(), ',', ';');
    const std::string failing = checkMailaddressList(list, "", false);
    if (!failing.empty()) {
        KV_LOG(kLogWarn, kSource, __LINE__,
               "following mailaddresses failed validity check: '" + failing + "'");
        return kSdkInvalidAddress;
    }
    out->recipients = uniqueFieldList(list, ";");
    out->sender = senderNameFor(session, senderName);
    // The first one that is set wins: the caller's address, the session's reply address, then the
    // user's own.
    out->senderAddress = !commAddress.empty()            ? commAddress
                         : !session.replyAddress.empty() ? session.replyAddress
                                                         : session.userMailaddress;
    const bool privateUser = findStringNoCase(session.userState, "private", 1) > 0;
    // Filled just for a private user with the type "velmo"; every other case leaves it empty.
    out->senderInfo = privateUser && out->type == "velmo" ? "non-commercial" : "";
    return 0;
}

// Message key (random XOR body hash) and IV. 0 or the crypto code.
int makeKeys(const std::string& body, PartKeys* keys) {
    int64_t error = 0;
    // 256 bits are 64 hex digits, as many as the SHA-256 of the body. The length is checked for
    // both because `xorHexStrings` would copy the surplus of a longer one unmixed into the key.
    const SecretText random = GenerateRandomHEX(256, &error);
    if (error != 0 || random.size() != 64) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Can not generate crypto key for container [" + std::to_string(error) + "]");
        return static_cast<int>(codeOr(error, kSdkInternalError));
    }
    // The hash covers the body as passed in, without the byte-order mark that `writeBody` puts in
    // front.
    const std::string bodyHash = HashOfString(body, "sha-256", &error, kFormatHex);
    if (error != 0 || bodyHash.size() != 64) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Can not generate hash of body [" + std::to_string(error) + "]");
        return static_cast<int>(codeOr(error, kSdkInternalError));
    }
    keys->messageKey = xorHexStrings(random, bodyHash);
    keys->cipher = kContainerCipher;
    keys->iv = GenerateRandomHEX(128, &error);
    if (error != 0 || keys->iv.size() != 32) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "Can not generate crypto IV for container [" + std::to_string(error) + "]");
        return static_cast<int>(codeOr(error, kSdkInternalError));
    }
    return 0;
}

// The start tag must lie in the first 200 UTF-16 units and the end tag in the last 20. For 500
// units the tail begins at unit 480; a body of 20 or fewer is its own tail, as the subtraction
// would wrap below zero.
bool looksLikeHtml(const std::string& body) {
    const size_t units = rt::utf16Length(body);
    const std::string head = body.substr(0, rt::utf8OffsetOfUnit(body, 200));
    const std::string tail =
        units > 20 ? body.substr(rt::utf8OffsetOfUnit(body, units - 20)) : body;
    return findStringNoCase(head, "<html", 1) > 0 && findStringNoCase(tail, "</html>", 1) > 0;
}

// Writes the body with its byte-order mark into a work file without a name, which the entry
// holds and reads through its descriptor. 0 or 70.
int writeBody(const std::string& body, ContainerHeader* header, ComposeEntry* entry) {
    const bool html = looksLikeHtml(body);
    header->bodyFormat = html ? "HTML" : "ASCII";
    header->bodyFilename = html ? "body.htm" : "body.asc";
    const std::string folder = getTempFolder();
    // Shared ownership, because entries are copied between lists and each copy needs the same open
    // descriptor; it closes with the last copy.
    auto held = std::make_shared<rt::UniqueFd>(rt::openScratchFile(folder));
    static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
    const int fd = held->get();
    if (fd < 0 || !rt::writeAll(fd, kByteOrderMark, 3) ||
        !rt::writeAll(fd, body.data(), body.size())) {
        KV_LOG(kLogCrit, kSource, __LINE__, "can not write the body into a work file in " + folder);
        return kSdkHomeNotAccessible;
    }
    entry->source.held = std::move(held);
    // The same text as the header's body file name: `kessvoParseBody` and `kessvoParseFileList`
    // recognise the body by comparing the two.
    entry->name = header->bodyFilename;
    KV_LOG(kLogVerb, kSource, __LINE__, "File 0 to add to KVC is [" + entry->name + "]");
    return 0;
}

std::vector<std::string> metaTexts(const rt::JsonValue* value) {
    std::vector<std::string> texts;
    const rt::JsonValue* meta = jsonGetMember(value, "meta", rt::kJsonArray);
    // A null `meta` ends the loop at once, and elements that are not strings are passed over.
    for (size_t i = 0; meta && i < meta->size(); ++i) {
        if (meta->element(i)->isString()) texts.push_back(meta->element(i)->stringValue());
    }
    return texts;
}

// The upload zip and its announcement: every entry marked for upload that is not a signed
// invoice. 0 or the packer's code.
int addUploads(const ComposeList& list, ZipPacker& zip, OpObj* op) {
    // Counts the members added, not the entries: with the body, a.pdf to upload, a signed invoice
    // and c.pdf to upload, the zip holds "f1-a.pdf" and "f2-c.pdf". Names and texts go into
    // `uploadFiles` in the same order.
    int64_t k = 1;
    for (const ComposeEntry& entry : list) {
        if (!entry.upload || entry.tarvel) continue;
        KV_LOG(kLogVerb, kSource, __LINE__, "Prepare non tarvel upload...");
        const std::string name = entryName(entry);
        const std::string member = "f" + std::to_string(k) + "-" + name;
        KV_LOG(kLogVerb, kSource, __LINE__,
               "add [" + entry.source.shown() + "] as [" + member + "]");
        const rt::UniqueFd source = entry.source.open();
        if (!source.valid()) {
            KV_LOG(kLogCrit, kSource, __LINE__,
                   "cannot open '" + entry.source.shown() + "' for zipping");
            return kSdkFileNotOpened;
        }
        if (const int rc = zip.addFile(source.get(), member, entry.source.shown())) return rc;
        op->uploadFiles.push_back(UploadEntry{name, entry.meta});
        ++k;
    }
    return 0;
}

// Plans every entry, in list order, with running offsets; nothing is written yet but the
// scratch files of zipped parts in `scratchFolder`.
int planParts(const ComposeList& list, const PartKeys& keys, const std::string& scratchFolder,
              std::vector<PlannedPart>* parts) {
    KV_LOG(kLogVerb, kSource, __LINE__, "Start adding files to the KVC file...");
    // Each part starts where the one before it ends: lengths 100, 50 and 70 give the offsets 0,
    // 100 and 150. The length is known once `planPart` has returned.
    int64_t offset = 0;
    for (const ComposeEntry& entry : list) {
        KV_LOG(kLogVerb, kSource, __LINE__, "Work on file [" + entry.source.shown() + "]...");
        PlannedPart part;
        const int rc = planPart(entry.source, entryName(entry), entry.enforced, parts->size() + 1,
                                keys, scratchFolder, nullptr, &part);
        if (rc != 0) return rc;
        part.entry.offset = offset;
        offset += part.entry.length;
        parts->push_back(std::move(part));
    }
    return 0;
}

// Everything from the key material to the registered container; `op` is filled on success.
class Composition {
  public:
    Composition(SdkSession* session, OpObj* op) : session_(session), op_(op) {}
    Composition(const Composition&) = delete;
    Composition& operator=(const Composition&) = delete;

    // Appends the attachments to the list after the body. 0 or a code.
    using Attachments = std::function<int(ComposeList&)>;

    // Meant for one call per object, since `list_` and `uploadWanted_` are added to and not reset.
    int run(const std::string& outputFile, const Attachments& attachments, const std::string& body,
            const Addressing& addressing, const std::string& subject, const std::string& protocol,
            int64_t days, const std::string& token);

  private:
    int buildList(const Attachments& attachments, const std::string& body, ContainerHeader* header);
    int writeFile(const std::string& outputFile, ContainerHeader& header);
    // Passes `rc` on; a refusal for the header's room tells the host how many attachments fit.
    int refused(int rc, const RoomReport& room);
    int registerFile(const Addressing& addressing, int64_t days, const std::string& protocol,
                     const std::string& token);

    SdkSession* session_;
    // Written to as the steps succeed, so after a failed run it may be partly filled and `compose`
    // discards it.
    OpObj* op_;
    PartKeys keys_;
    ComposeList list_;
    // A member because its descriptor is handed to the registration and must stay open until then.
    ZipPacker upload_;
    // True if some entry is marked for upload, a signed invoice included; the zip may then still
    // end up empty.
    bool uploadWanted_ = false;
    ContainerOutput output_;
};

int Composition::buildList(const Attachments& attachments, const std::string& body,
                           ContainerHeader* header) {
    ComposeEntry bodyEntry;
    if (const int rc = writeBody(body, header, &bodyEntry)) return rc;
    // The body has to come first; `attachments` appends behind it.
    list_.push_back(std::move(bodyEntry));
    if (const int rc = attachments(list_)) return rc;
    // The list already holds the body, so 2 means one attachment. The test comes before the
    // enforced documents are added, which therefore do not count towards it.
    if (header->type != "velmo" && list_.size() < 2) {
        KV_LOG(kLogCrit, kSource, __LINE__, "At least one PDF attachment is required.");
        return kSdkMissingParameter;
    }
    KV_LOG(kLogVerb, kSource, __LINE__, "Fetch enforced document...");
    if (const int rc = EnsureEnforcedDocuments(session_, list_)) {
        KV_LOG(kLogCrit, kSource, __LINE__,
               "can not get list of enforced documents error: " + std::to_string(rc));
        return rc;
    }
    for (const ComposeEntry& entry : list_) uploadWanted_ = uploadWanted_ || entry.upload;
    return 0;
}

int Composition::writeFile(const std::string& outputFile, ContainerHeader& header) {
    progressPercent(session_, 30);
    progressStatus(session_, "creating kessvo-file...");
    KV_LOG(kLogVerb, kSource, __LINE__, "Start generating the output file...");
    RoomReport room;
    size_t toMake = 0;
    // Decides from bounds, before any part is made, whether the request is refused at once;
    // otherwise `toMake` says how many attachments to make for the exact check below.
    if (const int rc = precheckHeaderRoom(header, list_, keys_, &room, &toMake))
        return refused(rc, room);
    // Kept from the precheck, which saw the whole list; `checkHeaderRoom` gets the same `room` but
    // sees just `made`, so its own count could differ.
    const size_t chosen = room.chosen;
    const ComposeList made = firstAttachments(list_, toMake);
    std::vector<PlannedPart> parts;
    if (const int rc = planParts(made, keys_, getTempFolder(), &parts)) return rc;
    // The entries carry the lengths and offsets of the parts, so the header text can be built only
    // after this.
    for (const PlannedPart& part : parts) header.entries.push_back(part.entry);
    // The header the parts really give decides, before anything is uploaded or registered.
    if (const int rc = checkHeaderRoom(header, made, &room))
        return refused(rc, RoomReport{room.fitting, chosen});
    // Attachments left out would be lost: only a set the bounds found too long goes without.
    if (made.size() != list_.size()) {
        KV_LOG(kLogCrit, kSource, __LINE__, "The parts made leave attachments out");
        return kSdkInternalError;
    }
    if (uploadWanted_) {
        KV_LOG(kLogVerb, kSource, __LINE__, "Prepare ZIP upload...");
        if (upload_.createUnnamed(getTempFolder()) != 0) {
            KV_LOG(kLogCrit, kSource, __LINE__, "Failed to create the zip file for the upload");
            return kSdkHomeNotAccessible;
        }
        if (const int rc = addUploads(list_, upload_, op_)) return rc;
    }
    KV_LOG(kLogVerb, kSource, __LINE__, "Write KVC file header...");
    std::string headerText;
    if (const int rc = buildHeaderText(header, &headerText)) return rc;
    std::string hash;
    if (const int rc = output_.writeParts(outputFile, headerText, parts, keys_, nullptr, &hash))
        return rc;
    op_->containerHash = hash;
    progressPercent(session_, 35);
    progressStatus(session_, "kessvo-file created");
    return 0;
}

int Composition::refused(int rc, const RoomReport& room) {
    if (rc == kSdkTooManyAttachments) progressStatus(session_, roomReportText(room));
    return rc;
}

int Composition::registerFile(const Addressing& addressing, int64_t days,
                              const std::string& protocol, const std::string& token) {
    // Stays -1 when there is no zip to send: none was wanted, or it has no members because the
    // entries marked were signed invoices.
    int zip = -1;
    if (uploadWanted_) {
        if (upload_.memberCount() == 0) {
            upload_.abandon();
        } else if (upload_.close() != 0) {
            return kSdkHomeNotAccessible;
        } else {
            zip = upload_.fd();
        }
    }
    // The container is registered by the hash of what was written; it takes its place (and a
    // path) only afterwards.
    op_->containerPath.clear();
    KV_LOG(kLogVerb, kSource, __LINE__, "Now start to intiate the transaction...");
    // Cleared so that the code read after the call comes from the call and not from an earlier
    // step.
    setLastError(kSdkOk);
    const std::string tids =
        kvInitTransaction(op_, addressing.senderAddress, days, protocol, zip, token);
    const int64_t code = lastError();
    // Empty tids mean failure, whatever the last error says.
    if (tids.empty()) return static_cast<int>(codeOr(code, kSdkInternalError));
    op_->tids = tids;
    return 0;
}

int Composition::run(const std::string& outputFile, const Attachments& attachments,
                     const std::string& body, const Addressing& addressing,
                     const std::string& subject, const std::string& protocol, int64_t days,
                     const std::string& token) {
    op_->containerHash.clear();
    if (const int rc = makeKeys(body, &keys_)) return rc;
    op_->messageKey = keys_.messageKey;
    op_->cipher = keys_.cipher;
    op_->iv = keys_.iv;
    ContainerHeader header;
    header.type = addressing.type;
    header.recipient = addressing.recipients;
    header.sender = addressing.sender;
    header.senderAddress = addressing.senderAddress;
    header.senderInfo = addressing.senderInfo;
    header.cipher = keys_.cipher + "|" + keys_.iv;
    header.subject = subject;
    // Microseconds are turned into seconds, then the offset from UTC at that moment is added, so
    // the date is in local time.
    header.creationDate =
        formatDateTime(rt::nowMicros() / 1000000 + rt::utcOffsetSeconds(rt::nowMicros() / 1000000));
    header.certificate = session_->identity.PublicCertificate;
    if (const int rc = buildList(attachments, body, &header)) return rc;
    op_->subject = subject;
    op_->recipients = addressing.recipients;
    if (const int rc = writeFile(outputFile, header)) return rc;
    if (const int rc = registerFile(addressing, days, protocol, token)) return rc;
    KV_LOG(kLogVerb, kSource, __LINE__, "Cleanup temp...");
    // Comes after the registration, so a refused one does not put the file in place;
    // `containerPath` is set once the file is there.
    if (output_.commit() != 0) return kSdkHomeNotAccessible;
    op_->containerPath = outputFile;
    return 0;
}

// The composition common to both lists of attachments.
OpObj* compose(SdkSession* session, const std::string& outputFile,
               const Composition::Attachments& attachments, const std::string& body,
               const std::string& recipients, const std::string& subject,
               const std::string& senderName, const std::string& protocol,
               const std::string& commAddress, int64_t days, const std::string& token) {
    if (!isValidSession(session)) return nullptr;
    if (!session->connected) {
        setLastError(kSdkNotConnected);
        return nullptr;
    }
    progressPercent(session, 25);
    progressStatus(session, "check for obligatory attachments...");
    Addressing addressing;
    // Runs before `newOpObj`, so a refused request leaves no object to clean up.
    if (const int rc =
            checkRequest(*session, protocol, recipients, senderName, commAddress, &addressing)) {
        setLastError(rc);
        return nullptr;
    }
    OpObj* op = newOpObj(session);
    if (!op) return nullptr;
    int rc = 0;
    {
        // The inner block ends the composition, with its zip, work files and output, before `op`
        // is returned or cleaned up.
        Composition composition(session, op);
        rc = composition.run(outputFile, attachments, body, addressing, subject, protocol, days,
                             token);
        if (rc != 0) KV_LOG(kLogVerb, kSource, __LINE__, "Cleanup...");
    }
    if (rc == 0) return op;
    kessvoCleanup(op);
    // Set after `kessvoCleanup`, which might change the last error itself.
    setLastError(rc);
    return nullptr;
}

}  // namespace

int composeListFromJson(const std::string& fileList, ComposeList* list) {
    // An empty text counts as an object without members, so it adds nothing and is no error.
    rt::JsonDocumentPtr parsed =
        rt::jsonParse(fileList.empty() ? std::string_view("{}") : fileList);
    if (!parsed) {
        KV_LOG(kLogCrit, kSource, __LINE__, "Failed to decode file JSON");
        return kSdkInvalidParameter;
    }
    if (!parsed->root().isObject()) {
        KV_LOG(kLogCrit, kSource, __LINE__, "Invalid JSON type");
        return kSdkInvalidParameter;
    }
    for (const rt::JsonMember* member : std::as_const(*parsed).root().members()) {
        if (member->key.empty()) {
            KV_LOG(kLogWarn, kSource, __LINE__, "Skipped an attachment without a path");
            continue;
        }
        // A member's key is the path and its value holds the options: {"/tmp/a.pdf": {"upload":
        // true}} gives one entry to upload. `name` stays empty, so `entryName` takes the path's
        // last part.
        ComposeEntry entry;
        entry.source.path = member->key;
        entry.upload = jsonGetBool(member->value.get(), "upload", 0) == 1;
        entry.tarvel = jsonGetBool(member->value.get(), "tarvel", 0) == 1;
        entry.meta = metaTexts(member->value.get());
        KV_LOG(kLogVerb, kSource, __LINE__, "Adding File [" + entry.source.path + "]");
        list->push_back(std::move(entry));
    }
    return 0;
}

// Works digit by digit over the shorter length: "1F" and "A3" give "BC", as 1 with A is B and F
// with 3 is C. The rest of a longer text is kept as it is, so "1F07" and "A3" give "BC07".
std::string xorHexStrings(const std::string& a, const std::string& b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    std::string result = a.size() > b.size() ? a : b;
    for (size_t j = 0; j < n; ++j) result[j] = kDigits[hexValue(a[j]) ^ hexValue(b[j])];
    return result;
}

OpObj* kvComposeContainer(SdkSession* session, const std::string& outputFile,
                          const std::string& fileList, const std::string& body,
                          const std::string& recipients, const std::string& subject,
                          const std::string& senderName, const std::string& protocol,
                          const std::string& commAddress, int64_t days, const std::string& token) {
    // Holds `fileList` by reference; `compose` calls it before returning, while the text still
    // exists.
    const auto attachments = [&fileList](ComposeList& list) {
        KV_LOG(kLogVerb, kSource, __LINE__, "strFileList [" + fileList + "]");
        return composeListFromJson(fileList, &list);
    };
    return compose(session, outputFile, attachments, body, recipients, subject, senderName,
                   protocol, commAddress, days, token);
}

OpObj* kvComposeEntries(SdkSession* session, const std::string& outputFile,
                        const ComposeList& attachments, const std::string& body,
                        const std::string& recipients, const std::string& subject,
                        const std::string& senderName, const std::string& protocol,
                        const std::string& commAddress, int64_t days, const std::string& token) {
    const auto append = [&attachments](ComposeList& list) {
        // Copies the entries with their names and options; work files are shared with the caller's
        // list, not duplicated.
        list.insert(list.end(), attachments.begin(), attachments.end());
        return 0;
    };
    return compose(session, outputFile, append, body, recipients, subject, senderName, protocol,
                   commAddress, days, token);
}

}  // namespace kv
