// Start-up: the command line kept for the client, the partner portals' checks
// and the single-instance guard.
#pragma once
#include <string>

class IntFrontEnd;
struct PatchStatus;

inline constexpr char kSingleInstanceMutexName[] = "OstrendQ5_US";

// The refusal's second line when the current folder cannot be the installation
// folder.
inline constexpr char kInstallFolderAdvice[] = "Start Ostrend from the game's folder.";
// Why folder (the current folder; "" when it cannot be read, as when it was
// deleted) cannot be the installation folder: the first line of the refusal,
// or "" when it can. A system folder (platform::IsSystemFolder: a drive's
// root, the home folder itself, on Windows the Windows folder and all below
// it and the program-files folders) never is: the game's files would be
// written, and others deleted, there.
std::string InstallFolderRefusal(const std::string& folder);
// The text refusing a start without arguments (commandLine, the program's own
// command line, holds none) in the folder of a partner portal's installation;
// "" to go on.
std::string PartnerPortalMessage(const std::string& folder, const std::string& commandLine);
// Takes the single-instance mutex into status.singleInstanceMutex. False when
// another instance holds it or it cannot be made.
bool TakeSingleInstanceMutex(PatchStatus& status);
// A second instance: closes an open message, shows the already-running message
// and waits for it, ends the game's processes and asks the front end to close.
void RefuseSecondInstance(IntFrontEnd& frontEnd);
