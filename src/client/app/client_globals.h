// What the client keeps for the whole process, in one object reached through program(): the
// settings, the running session, the client key, the binding of the library, the program's
// version, name and files, the administrator's customisation, the compose window's pre-fill, the
// progress record of sessions and the contacts. Everything else a window needs is passed to it or
// owned by it.
//
// The object lives in the program; the windows module reaches this same object through
// program() (it never has a copy of its own). Main thread only, except where a member says so.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/contacts_db.h"
#include "client/app/customisation.h"
#include "client/app/library_binding.h"
#include "client/app/settings.h"
#include "client/app/windows_module.h"
#include "kessvo.h"

namespace kv::client {

struct ClientProcess {
    ClientSettings settings;                 // the settings file as loaded (LoadSettings)
    int64_t session = 0;                     // session of the running operation
    std::string clientKey;                   // the client key; empty until Main sets it
    KessvoFunctions library;                 // the library's exports (LoadLibKessvo)
    void* libraryHandle = nullptr;           // the opened library
    std::string version;                     // "4.4.4-4252.x86_64"
    std::string executableName;              // file name of the running executable
    std::string aboutText;                   // "kessvo client version " + version
    std::string identityFile;                // user data folder + "user_identity.kvi"
    std::string updateCheckFile;             // user data folder + "updateCheck.dat"
    std::string providerListUrl;             // the provider list document
    CustomisationPreferences customisation;  // customize.ini
    ComposePrefill composePrefill;           // what the command line gives the compose window
    ProgressCallbacks progress{};            // the record every session gets
    std::vector<ContactEntry> contacts;  // shared by recipient completion and the contacts dialog
    ContactsDatabase contactsDatabase;   // the open contacts database (InitClientDatabase)
};

// The process's one object.
ClientProcess& program();

// The version constant with its leading blank; handed unchanged to the library and the update
// check.
inline constexpr const char* kVersionConstant = " 4.4.4-4252";
// The application name the client reports to the library.
inline constexpr const char* kApplicationName = "kessvo client";
// The product's web site, named in the About box.
inline constexpr const char* kProductSiteHost = "www.kessvo.net";
// The provider portal named in the usage screen.
inline constexpr const char* kPortalAddress = "https://portal.kessvo.net";

// Fills the version, names and paths of program() from the running executable's path and the
// user data folder (created when missing). The client key and the session stay as they are.
void initProcessValues(const std::string& executablePath);

// The platform's date value of now: seconds since 1970 counted in local time.
int64_t localDateNow();

// "kessvo_client " + program().version, the line of the version switch.
std::string versionLine();

}  // namespace kv::client
