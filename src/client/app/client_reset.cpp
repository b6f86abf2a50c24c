/*
 * Removes the account from this client and restarts it. The identity file goes first, because a
 * failure there stops the reset while the settings are still untouched. A new process is started
 * before the running one ends through resetEnd, since nothing after that call can be relied on to
 * run.
 */
#include "client/app/client_reset.h"

#include "client/app/client_globals.h"
#include "client/app/client_key.h"
#include "client/app/library_binding.h"
#include "client/app/main_frame.h"
#include "client/app/settings.h"
#include "client/app/tell_user.h"
#include "foundation/folders.h"
#include "platform/file.h"

namespace kv::client {

namespace {

void endProgramNormally() {
    EndProgram(0);
}

ResetEnd resetEnd = endProgramNormally;

void clearAccount(ClientSettings& s) {
    for (std::string* value :
         {&s.kessvoProviderData, &s.kessvoProviderName, &s.kessvoServer, &s.kessvoSenderName,
          &s.kessvoUsername, &s.kessvoPassword, &s.kessvoAccountType, &s.kessvoSupportMail,
          &s.kessvoSupportContact, &s.kessvoProviderHP})
        value->clear();
    s.usePass = 0;
    s.useSecDrive.clear();
}

}  // namespace

// A null pointer puts the normal end back.
void setResetEnd(ResetEnd end) {
    resetEnd = end ? end : endProgramNormally;
}

void endAfterReset() {
    resetEnd();
}

int ResetClientIdentity(int mode) {
    if (!program().identityFile.empty() && rt::fileSize(program().identityFile) >= 0 &&
        callRemoveIdentityFile(program().identityFile) == 0) {
        tell::lastFailure();
        return 0;
    }
    const std::string folder = getUserDataFolder(0);
    bool settingsGone = false;
    if (mode == 1) {
        rt::removeFile(folder + "kessvo_db.dat");
        settingsGone = rt::removeFile(settingsFilePath()) == 0;
    }
    // Also reached in mode 1 when the settings file could not be deleted. Clearing empties
    // useSecDrive, so GetClientCryptoCode then gives the machine code, and the save must come
    // after that.
    if (!settingsGone) {
        clearAccount(program().settings);
        program().clientKey = GetClientCryptoCode();
        SaveSettings();
    }
    StartProgramAgain();
    resetEnd();
    return 0;
}

}  // namespace kv::client
