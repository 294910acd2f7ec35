Const K = &HFF& + 1
Enum Colours
  Red = 1
  Green
End Enum
Function Mix(a, b)
  Mix = (a And b) Or (a Xor Not b) & (a Like "[a-c]*") & IIf(IsNumeric(a), CDbl(a) ^ 2, Null)
  Mix = Mix & DateAdd("m", 1, #1/31/2024#) & DateDiff("d", #1/1/2024#, Now) & Hex(-1) & Green
End Function
