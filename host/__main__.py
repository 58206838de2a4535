import sys

import cli  # top-level: the package put its folder on sys.path

sys.exit(cli.main())
