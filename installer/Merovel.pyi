import os as os
import sys as sys
from typing import Any

code1: str
base_path: str
file_path_html: str
__test__: dict[Any, Any]

def add_code_after_line(file_path: Any, code_to_add: str, target_line: str) -> None: ...
