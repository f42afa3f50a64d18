// The handlers of the file commands of a project ("putFile", "putFileStart",
// "putFileContinue", "putFileEnd", "putTrack", "mkdir", "remove", "linkFile",
// "linkTrack") and of the export listing ("list", "stat"); the project command table
// (ProjectCommands.cpp) names them.
#pragma once

class Server;
struct CommandWords;

namespace FileCommands {

void putFile(Server& server, CommandWords& words);
void putFileStart(Server& server, CommandWords& words);
void putFileContinue(Server& server, CommandWords& words);
void putFileEnd(Server& server, CommandWords& words);
void putTrack(Server& server, CommandWords& words);
void mkdir(Server& server, CommandWords& words);
void remove(Server& server, CommandWords& words);
void linkFile(Server& server, CommandWords& words);
void linkTrack(Server& server, CommandWords& words);
void list(Server& server, CommandWords& words);
void stat(Server& server, CommandWords& words);

} // namespace FileCommands
