from typing import Any

code1: str
base_path: str
file_path_html: str

def add_code_after_line(file_path: Any, code_to_add: Any, target_line: Any) -> None: ...
