"""python -m limitbook.view: limitbook-view."""

import sys

from .cli import main

sys.exit(main())
