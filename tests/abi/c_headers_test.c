/* The C headers as a C program sees them: each compiles as C on its own terms, the versions of the
 * libraries are those of their headers, and a failure reaches a sink written in C. Built twice: in
 * the tree, and against the installed headers and libraries only. Exit 0 when all holds. */
#include "mervo/status_codes.h"
#include "narv/narv.h"
#include "vell32/vell32.h"

#include <stdio.h>
#include <string.h>

static uint16_t lastStatus;
static char lastEntry[256];

static void remember(void *context, uint16_t status, const char *entry) {
  (void)context;
  lastStatus = status;
  strncpy(lastEntry, entry != NULL ? entry : "", sizeof lastEntry - 1);
}

static int check(int holds, const char *what) {
  if (!holds) fprintf(stderr, "c_headers_test: %s\n", what);
  return holds ? 0 : 1;
}

int main(void) {
  int failures = 0;
  uint16_t session = 0;
  failures += check(NarvVersionNumber() == NARV_VERSION_NUMBER, "libnarv is not the version of narv.h");
  failures += check(VellVersionNumber() == VELL32_VERSION_NUMBER, "libvell32 is not the version of vell32.h");
  failures += check(MERVO_STATUS_RANGE(MERVO_BAD_SESSION) == MERVO_STATUS_RANGE_UTILITY, "status ranges");
  failures += check(sizeof(CRTblDesc) == 682, "CRTblDesc is not 682 bytes in C");

  failures += check(VellSetErrorSink(remember, NULL) == MERVO_OK, "VellSetErrorSink");
  failures += check(VellInit(&session) == MERVO_OK && session != 0, "VellInit");
  failures += check(VellExit(session) == MERVO_OK, "VellExit");
  failures += check(VellExit(session) == MERVO_BAD_SESSION, "a closed session is not bad");
  failures += check(lastStatus == MERVO_BAD_SESSION && lastEntry[0] != '\0', "the sink saw no failure");
  return failures == 0 ? 0 : 1;
}
