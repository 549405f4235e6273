/* SPDX-License-Identifier: Apache-2.0 */
/* Preloaded into mvroi by memory_bench for its baseline: the process
 * barrier's registration made before anything else runs. */
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

__attribute__((constructor)) static void registerBarrierFirst(void) {
    syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0);
}
