import sys

from host import cli

sys.exit(cli.main())
