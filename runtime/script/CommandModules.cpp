/*
 * Calls the install function of each command module in turn, so that the interpreter's handlers
 * are in place before scripts run; it holds no state of its own.
 */
#include "runtime/script/CommandModules.h"

#include "runtime/script/CallCommands.h"
#include "runtime/script/CharacterCommands.h"
#include "runtime/script/CompilePass.h"
#include "runtime/script/DatabaseCommands.h"
#include "runtime/script/FileCommands.h"
#include "runtime/script/FlowCommands.h"
#include "runtime/script/MessageCommands.h"
#include "runtime/script/PictureCommands.h"
#include "runtime/script/QueryCommand.h"
#include "runtime/script/ScreenCommands.h"
#include "runtime/script/SoundCommands.h"
#include "runtime/script/StringCommands.h"
#include "runtime/script/SystemCommands.h"
#include "runtime/script/SystemVariables.h"
#include "runtime/script/VariableCommands.h"

void InstallCommandModules() {
    InstallSystemVariables();
    InstallVariableCommands();
    InstallMessageCommands();
    InstallSoundCommands();
    InstallFlowCommands();
    InstallCallCommands();
    InstallCharacterCommands();
    InstallDatabaseCommands();
    InstallStringCommands();
    InstallFileCommands();
    InstallSystemCommands();
    InstallQueryCommand();
    InstallScreenCommands();
    InstallPictureCommands();
    // Besides the handlers of the compiled codes this sets CompileCommonEventsHook. No list is
    // compiled here; that happens when CompileCommonEvents is called.
    InstallCompiledCommands();
}
