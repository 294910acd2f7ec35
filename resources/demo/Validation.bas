Option Explicit

' Shared checks and look-ups of the demo application.
Function IsPositiveQuantity(Text)
  IsPositiveQuantity = False
  If IsNumeric(Text) Then IsPositiveQuantity = Val(Text) > 0
End Function

' Queues the macro with the item, the quantity and the location and confirms
' by name what was queued; False, with the reason shown, when it could not be
' queued (the form then stays with its values).
Function QueueMove(Macro, What, Item, Quantity, Location)
  Dim SeqNo
  SeqNo = TM.QueueMacro(Macro, Item, Quantity, Location)
  QueueMove = SeqNo <> 0
  If SeqNo = 0 Then
    App.MsgBox "The " & What & " could not be queued: " & SysErr.Description
  Else
    App.MsgBox "Queued " & Macro & " number " & SeqNo & ": " & Quantity & " of " & Item & " to " & Location
  End If
End Function

' A text as a literal of a statement: its apostrophes doubled, so that a
' typed O'Brien is looked for as it is and cannot change the statement, and
' its percent signs doubled, since the engine fills in %USER% and the like
' in statements and keeps a doubled sign as one.
Function SqlText(Text)
  SqlText = "'" & Replace(Replace(Text, "'", "''"), "%", "%%") & "'"
End Function

' The rows a query finds in the warehouse's tables, one line each: the first
' column's value (the row's key), then every column, separated by Chr(2);
' "" when it finds none.
Function QueryRows(Sql)
  Dim List, Heads
  List = DB.MakeList(Sql)
  Heads = InStr(List, Chr(4))
  If Heads > 0 Then List = Left(List, Heads - 1)
  QueryRows = List
End Function

' Column Col (from 1, after the key) of the first row of such rows.
Function FirstRowColumn(Rows, Col)
  Dim Row, Cols
  Row = Rows
  If InStr(Row, Chr(1)) > 0 Then Row = Left(Row, InStr(Row, Chr(1)) - 1)
  Cols = Split(Row, Chr(2))
  FirstRowColumn = ""
  If Col <= UBound(Cols) Then FirstRowColumn = Cols(Col)
End Function
