/*
 * Defines the static folder and payload that the fixture's tests share.
 */
#include "support/native_updater_fixture.h"

namespace updatertest {

testsupport::TempDir* NativeUpdater::suite_ = nullptr;
offlinetest::Payload NativeUpdater::payload_;

}  // namespace updatertest
