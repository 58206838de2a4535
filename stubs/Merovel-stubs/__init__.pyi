# Types of the installer module: importing it adds the strategy's option to
# the host page; these are the names its body binds, in its order.
import os as os
import sys as sys
from _typeshed import FileDescriptorOrPath

def add_code_after_line(file_path: FileDescriptorOrPath, code_to_add: str, target_line: str) -> None: ...

code1: str
base_path: str
file_path_html: str
__test__: dict[str, object]
