# SPDX-License-Identifier: Apache-2.0
# The package's release, which the library it loads must report too.
__version__ = "0.1.0"
