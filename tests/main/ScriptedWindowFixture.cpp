/*
 * Helpers for the scripted window fixture: each one either queues a single scripted reply with
 * seams::Script (a verify level, a failing status, or a working count, fill and rebuild sequence)
 * or reads back the logged calls and the engine's error text.
 */
#include "ScriptedWindowFixture.h"

#include "engine/Engine.h"
#include "platform/Forms.h"

std::string ScriptedWindowTest::EngineErrorBox(std::uint16_t status) {
  return Utf8(ExceptionDisplayText(EngineErrorMessage(status)));
}

void ScriptedWindowTest::VerifyGives(std::uint32_t level) {
  seams::Reply reply;
  reply.level = level;
  seams::Script("VellVerifyTable", reply);
}

void ScriptedWindowTest::Fails(const std::string& function, mervo::Code code) {
  seams::Reply reply;
  reply.status = StatusOf(code);
  seams::Script(function, reply);
}

void ScriptedWindowTest::RebuildWorks(const std::array<std::uint16_t, 7>& counts) {
  seams::Reply countReply;
  countReply.counts = counts;
  seams::Script("VellGetCRTblDescCount", countReply);
  seams::Script("VellFillCRTblDesc", {});
  seams::Script("VellRebuildTable", {});
}

std::vector<std::string> ScriptedWindowTest::VellCallNames() {
  std::vector<std::string> names;
  // Keeps each logged Vell call's text up to its first '(', so "VellExit()" becomes "VellExit".
  for (const std::string& text : seams::CallTexts("Vell")) names.push_back(text.substr(0, text.find('(')));
  return names;
}
