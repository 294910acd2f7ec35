Option Explicit

' Shared checks of the demo application.
Function IsPositiveQuantity(Text)
  IsPositiveQuantity = False
  If IsNumeric(Text) Then IsPositiveQuantity = Val(Text) > 0
End Function
